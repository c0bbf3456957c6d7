// DOS's device side: CONFIG.SYS, loading device drivers, the device chain, and the handle
// functions of int 21h that reach devices as well as files.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "sim/cpu/cpu.h"
#include "sim/dos/dos.h"
#include "sim/dos/mz.h"
#include "sim/pc.h"
#include "standards/dos.h"

namespace qiv::sim {

namespace {

constexpr uint16_t header_size = DOS_DEV_HEADER_SIZE;
constexpr uint16_t init_request_length = 23;
constexpr size_t max_file = 0x100000;  // of CONFIG.SYS and of a driver
constexpr int max_headers_per_file = 16;
constexpr int max_chain = 1024;  // a device chain longer than this has a loop

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The last component of a DOS path, without a drive.
std::string_view base_name(std::string_view path) {
    size_t cut = path.find_last_of("\\/:");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// A host file for a DOS path of CONFIG.SYS: the DOS directory is the root of the boot drive, so a
// drive and a leading '\' are dropped and what remains is found inside it ('..' cannot leave it);
// the last component matches whatever its case on the host.
std::filesystem::path host_file(const std::filesystem::path& dir, std::string_view dos_path) {
    if (dos_path.size() >= 2 && dos_path[1] == ':') dos_path.remove_prefix(2);
    std::string n(dos_path);
    std::replace(n.begin(), n.end(), '\\', '/');
    std::filesystem::path rel = std::filesystem::path(n).relative_path().lexically_normal();
    if (!rel.empty() && *rel.begin() == "..") return {};
    std::filesystem::path p = dir / rel;
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) return p;
    std::string want = upper(p.filename().string());
    for (auto it = std::filesystem::directory_iterator(p.parent_path(), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        if (upper(it->path().filename().string()) == want) return it->path();
    return p;
}

// Reads a file of CONFIG.SYS's (itself or a driver). Empty when it is read; otherwise why not, or
// "missing" when there is nothing of that name.
std::string read_file(const std::filesystem::path& p, std::vector<uint8_t>& out) {
    std::error_code ec;
    auto status = std::filesystem::status(p, ec);
    if (!std::filesystem::exists(status)) return "missing";
    if (std::filesystem::is_directory(status)) return "a folder, not a file";
    if (!std::filesystem::is_regular_file(status)) return "not a file";
    auto size = std::filesystem::file_size(p, ec);
    if (ec) return ec.message();
    if (size > max_file)
        return std::to_string(size) + " bytes, over the limit of " + std::to_string(max_file);
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::strerror(errno);
    out.resize(size);
    in.read(reinterpret_cast<char*>(out.data()), std::streamsize(size));
    if (size_t(in.gcount()) != size) return "a read error";
    return {};
}

std::string hex4(uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}

}  // namespace

// One of DOS's request headers, for the time of one request; requests a driver causes while DOS
// is in one of its own (an open during INIT) take the next.
struct Dos::Request {
    Dos& dos;
    uint32_t at = 0;
    Request(Dos& d, uint8_t length, uint8_t command) : dos(d) {
        if (dos.request_depth_ >= max_request_depth) return;
        at = request_area + 32u * uint32_t(dos.request_depth_++);
        std::memset(dos.pc_.memory(at, 32), 0, 32);
        dos.pc_.poke8(at + dev_request::length, length);
        dos.pc_.poke8(at + dev_request::command, command);
    }
    ~Request() {
        if (at) --dos.request_depth_;
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
};

// ---------------------------------------------------------------- CONFIG.SYS

void Dos::boot() {
    if (booted_) return;
    booted_ = true;
    {
        // The NUL device heads the chain: end of chain, a character device, the null device.
        pc_.poke32(nul_header + DOS_DEV_NEXT, DOS_DEV_END_OF_CHAIN);
        pc_.poke16(nul_header + DOS_DEV_ATTRIBUTES, dev_attr::character | DOS_ATTR_NUL);
        pc_.poke16(nul_header + DOS_DEV_STRATEGY, header_size);
        pc_.poke16(nul_header + DOS_DEV_INTERRUPT, header_size);
        std::memcpy(pc_.memory(nul_header + DOS_DEV_NAME, DOS_DEV_NAME_SIZE), "NUL     ", DOS_DEV_NAME_SIZE);
        pc_.poke8(nul_header + header_size, 0xCB);  // RETF
    }
    std::filesystem::path config = host_file(dir(), "CONFIG.SYS");
    std::vector<uint8_t> text;
    if (std::string why = read_file(config, text); !why.empty()) {
        // No CONFIG.SYS is a plain boot; one that is there but cannot be followed is said so.
        if (why != "missing") console_write(dos_stdout, "CONFIG.SYS not read (" + why + ")\r\n");
        return;
    }
    std::string_view all(reinterpret_cast<const char*>(text.data()), text.size());
    int line_no = 0;
    while (!all.empty()) {
        size_t nl = all.find('\n');
        std::string_view line = all.substr(0, nl);
        all = nl == std::string_view::npos ? std::string_view{} : all.substr(nl + 1);
        ++line_no;
        if (size_t eof = line.find('\x1A'); eof != std::string_view::npos) {
            line = line.substr(0, eof);
            all = {};
        }
        line = trim(line);
        if (line.empty() || line.front() == ';') continue;
        size_t eq = line.find_first_of("= \t");
        std::string key = upper(trim(line.substr(0, eq)));
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : line.substr(eq);
        value = trim(value);
        if (!value.empty() && value.front() == '=') value = trim(value.substr(1));
        if (key == "REM") continue;
        if (key == "DEVICE" || key == "DEVICEHIGH") {
            load_driver(value, line_no);
            continue;
        }
        static const char* const others[] = {"FILES",   "BUFFERS", "LASTDRIVE", "STACKS",  "DOS",
                                             "SHELL",   "BREAK",   "FCBS",      "COUNTRY", "INSTALL",
                                             "SWITCHES", "NUMLOCK", "DRIVPARM", "MENUITEM", "SET"};
        if (std::find(std::begin(others), std::end(others), key) != std::end(others)) continue;
        console_write(dos_stdout, "Unrecognized command in CONFIG.SYS\r\n");
        config_error(line_no);
    }
}

void Dos::config_error(int config_line) {
    if (config_line > 0) console_write(dos_stdout, "Error in CONFIG.SYS line " + std::to_string(config_line) + "\r\n");
}

bool Dos::load_driver(std::string_view line, int config_line) {
    line = trim(line);
    size_t end = line.find_first_of(" \t");
    std::string_view file = line.substr(0, end);
    std::string_view args = end == std::string_view::npos ? std::string_view{} : trim(line.substr(end));
    if (file.empty()) {
        console_write(dos_stdout, "Bad or missing device driver\r\n");
        config_error(config_line);
        return false;
    }
    if (const HostDriverFactory* factory = pc_.host_drivers().find(file)) return load_host_driver(*factory, file, args);
    std::vector<uint8_t> bytes;
    if (std::string why = read_file(host_file(dir(), file), bytes); !why.empty()) {
        console_write(dos_stdout,
                      "Bad or missing " + std::string(file) + (why == "missing" ? "" : " (" + why + ")") + "\r\n");
        config_error(config_line);
        return false;
    }
    return load_x86_driver(bytes, file, line, config_line);
}

// The block name of a driver's resident memory: its file name without the extension.
static std::string block_name(std::string_view file) {
    std::string_view b = base_name(file);
    b = b.substr(0, b.find('.'));
    return upper(b.substr(0, 8));
}

bool Dos::load_host_driver(const HostDriverFactory& factory, std::string_view file, std::string_view args) {
    if (pc_.tracing()) pc_.trace_event("device " + std::string(file) + " INIT (built in)");
    std::unique_ptr<HostDriver> driver = factory(pc_, args);
    if (!driver) {
        if (pc_.tracing()) pc_.trace_event("device " + std::string(file) + " INIT failed: nothing resident");
        return false;
    }
    // The header, with one RETF for entries: DOS hands the requests to the host driver itself.
    uint16_t seg = load_resident(block_name(file), 2);
    if (!seg) {
        console_write(dos_stdout, "Insufficient memory for " + std::string(file) + "\r\n");
        return false;
    }
    uint32_t h = uint32_t(seg) * 16;
    pc_.poke32(h + DOS_DEV_NEXT, DOS_DEV_END_OF_CHAIN);
    pc_.poke16(h + DOS_DEV_ATTRIBUTES, driver->attributes());
    pc_.poke16(h + DOS_DEV_STRATEGY, header_size);
    pc_.poke16(h + DOS_DEV_INTERRUPT, header_size);
    std::string name = driver->device_name().substr(0, DOS_DEV_NAME_SIZE);
    name.resize(DOS_DEV_NAME_SIZE, ' ');
    std::memcpy(pc_.memory(h + DOS_DEV_NAME, DOS_DEV_NAME_SIZE), name.data(), DOS_DEV_NAME_SIZE);
    pc_.poke8(h + header_size, 0xCB);
    FarPtr header{0, seg};
    driver->placed(header);
    chain(header);
    devices_.push_back(DosDevice{header, std::string(trim(name)), std::string(file), driver.get()});
    host_drivers_.push_back(std::move(driver));
    return true;
}

bool Dos::load_x86_driver(const std::vector<uint8_t>& bytes, std::string_view file, std::string_view line,
                          int config_line) {
    DriverImage d;
    std::string why;
    if (!parse_driver_file(bytes, d, why)) {
        console_write(dos_stdout, "Bad or missing " + std::string(file) + " (" + why + ")\r\n");
        config_error(config_line);
        return false;
    }
    // INIT gets all the memory there is beyond the image, as DOS offers a driver all free memory
    // and keeps what the break address asks for (the request header says where it ends).
    uint32_t need = (uint32_t(d.image.size()) + 15) / 16 + d.extra_paragraphs;
    uint32_t below = arena_.resident_room(), above = arena_.resident_room_above();
    // Below the program while a whole segment fits there, else above it when more fits there.
    bool go_above = below < std::min<uint32_t>(0x1000, std::max(need, above)) && above > below;
    uint32_t room = go_above ? above : below;
    if (need > room) {
        console_write(dos_stdout, "Insufficient memory for " + std::string(file) + "\r\n");
        config_error(config_line);
        return false;
    }
    uint16_t offer = uint16_t(room);
    uint16_t seg = go_above ? arena_.load_resident_above(block_name(file), offer) : load_resident(block_name(file), offer);
    if (!seg) {
        console_write(dos_stdout, "Insufficient memory for " + std::string(file) + "\r\n");
        config_error(config_line);
        return false;
    }
    relocate(d, seg);
    uint32_t base = uint32_t(seg) * 16;
    std::memcpy(pc_.memory(base, uint32_t(d.image.size())), d.image.data(), d.image.size());
    Cpu& cpu = pc_.cpu();
    cpu.code_changed(base, uint32_t(offer) * 16);

    // The command line: what follows "DEVICE=", ended as DOS ends it.
    std::string cmd(line.substr(0, 250));
    cmd += "\r\n";
    std::memcpy(pc_.memory(command_line_area, uint32_t(cmd.size()) + 1), cmd.c_str(), cmd.size() + 1);

    uint32_t block_end = base + uint32_t(offer) * 16;
    uint32_t keep_to = base;  // linear end of what stays resident
    uint16_t off = 0;
    for (int n = 0; n < max_headers_per_file; ++n) {
        uint32_t h = base + off;
        if (off > uint32_t(offer) * 16 - header_size) break;
        uint16_t next = pc_.peek16(h + DOS_DEV_NEXT);
        DosDevice dev{FarPtr{off, seg}, {}, std::string(file), nullptr};
        Request req(*this, init_request_length, dev_command::init);
        if (!req.at) break;
        pc_.poke16(req.at + dev_request::break_address, 0);
        pc_.poke16(req.at + DOS_RH_INIT_BREAK_SEGMENT, uint16_t(block_end >> 4));
        pc_.poke16(req.at + dev_request::command_line, uint16_t(command_line_area & 0xF));
        pc_.poke16(req.at + DOS_RH_INIT_COMMAND_LINE_SEGMENT, uint16_t(command_line_area >> 4));
        uint16_t status = device_request(dev, req.at);
        FarPtr brk = FarPtr::from_packed(pc_.peek32(req.at + dev_request::break_address));
        bool ok = !(status & dev_status::error) && !brk.null() && brk.linear() > h;
        if (ok) {
            uint32_t end = std::min(brk.linear(), block_end);
            if (brk.linear() > block_end && pc_.tracing())
                pc_.trace_event("device " + std::string(file) + " break address past its memory");
            keep_to = std::max(keep_to, end);
            char name[9] = {};
            std::memcpy(name, pc_.memory(h + DOS_DEV_NAME, DOS_DEV_NAME_SIZE), DOS_DEV_NAME_SIZE);
            dev.name = std::string(trim(name));
            chain(dev.header);
            devices_.push_back(dev);
        } else if (pc_.tracing()) {
            pc_.trace_event("device " + std::string(file) + " INIT failed: nothing resident");
        }
        if (next == 0xFFFF) break;
        off = next;
    }
    // Initialisation code does not run again, and what stays resident may be data where it ran.
    cpu.forget_code(base, uint32_t(offer) * 16);
    uint16_t keep = uint16_t((keep_to - base + 15) / 16);
    bool program_current = current_psp_ == arena_.program_psp();
    arena_.shrink_resident(seg, keep);
    if (program_current) current_psp_ = arena_.program_psp();
    if (seg == 0 || keep == 0) return false;
    return true;
}

void Dos::chain(FarPtr header) {
    // New devices go right behind NUL, so that a later driver of a name is found first.
    uint32_t h = header.linear();
    pc_.poke32(h + DOS_DEV_NEXT, pc_.peek32(nul_header + DOS_DEV_NEXT));
    pc_.poke32(nul_header + DOS_DEV_NEXT, header.packed());
}

const DosDevice* Dos::find_device(std::string_view name) const {
    if (devices_.empty()) return nullptr;  // (before boot the chain is not there to walk)
    name = trim(name);
    std::string_view b = base_name(name);
    b = b.substr(0, b.find('.'));
    if (b.empty() || b.size() > 8) return nullptr;
    std::string want = upper(b);
    uint32_t link = pc_.peek32(nul_header + DOS_DEV_NEXT);
    for (int n = 0; n < max_chain && (link & 0xFFFF) != 0xFFFF; ++n) {
        uint32_t h = FarPtr::from_packed(link).linear();
        if (pc_.peek16(h + DOS_DEV_ATTRIBUTES) & dev_attr::character) {
            char raw[DOS_DEV_NAME_SIZE + 1] = {};
            for (uint32_t i = 0; i < DOS_DEV_NAME_SIZE; ++i) raw[i] = char(pc_.peek8(h + DOS_DEV_NAME + i));
            if (upper(trim(raw)) == want)
                for (const DosDevice& d : devices_)
                    if (d.header.linear() == h) return &d;
        }
        link = pc_.peek32(h + DOS_DEV_NEXT);
    }
    return nullptr;
}

uint16_t Dos::device_request(const DosDevice& d, uint32_t request) {
    uint8_t command = pc_.peek8(request + dev_request::command);
    if (d.host) {
        d.host->request(request);
    } else {
        Cpu& cpu = pc_.cpu();
        CpuRegs in;
        cpu.prepare_stack(in);
        in.es = uint16_t(request >> 4);
        in.ebx = request & 0xF;
        in.ds = uint16_t(nul_header >> 4);
        uint32_t h = d.header.linear();
        // The entries take ES:BX (and DOS's DS); the answer is in the request header.
        constexpr uint32_t load = Cpu::entry_registers | Cpu::reg_es | Cpu::reg_ebx | Cpu::reg_ds;
        cpu.call_far(FarPtr{pc_.peek16(h + DOS_DEV_STRATEGY), d.header.seg}, in, Cpu::Back::ax_and_stack, load);
        cpu.call_far(FarPtr{pc_.peek16(h + DOS_DEV_INTERRUPT), d.header.seg}, in, Cpu::Back::ax_and_stack, load);
    }
    uint16_t status = pc_.peek16(request + dev_request::status);
    if (pc_.tracing())
        pc_.trace_event("device " + (d.name.empty() ? d.file : d.name) + " request " + std::to_string(command) +
                        " status " + hex4(status));
    return status;
}

// ---------------------------------------------------------------- devices by handle

const DosDevice* Dos::device_of(uint16_t handle) const {
    auto it = device_handles_.find(handle);
    return it == device_handles_.end() ? nullptr : &devices_[it->second];
}

int Dos::device_open_close(const DosDevice& d, uint8_t command) {
    if (!(pc_.peek16(d.header.linear() + DOS_DEV_ATTRIBUTES) & dev_attr::open_close)) return dos_error::none;
    Request req(*this, 13, command);
    if (!req.at) return dos_error::too_many_open_files;
    uint16_t status = device_request(d, req.at);
    return status & dev_status::error ? 0x1F : dos_error::none;  // general failure
}

int Dos::device_io(const DosDevice& d, uint8_t command, uint32_t buffer, uint16_t count, uint16_t& done) {
    done = 0;
    Request req(*this, 22, command);
    if (!req.at) return 0x1F;
    pc_.poke16(req.at + dev_request::transfer, uint16_t(buffer & 0xF));
    pc_.poke16(req.at + dev_request::transfer + 2, uint16_t(buffer >> 4));
    pc_.poke16(req.at + dev_request::count, count);
    uint16_t status = device_request(d, req.at);
    if (status & dev_status::error) return 0x1F;
    done = std::min(pc_.peek16(req.at + dev_request::count), count);
    return dos_error::none;
}

int Dos::open(std::string_view name, DosAccess access, DosShare share, uint16_t& handle) {
    if (const DosDevice* d = find_device(name)) {
        uint16_t h = files_.reserve_handle();
        if (!h) return dos_error::too_many_open_files;
        if (int e = device_open_close(*d, dev_command::open)) {
            files_.release_handle(h);
            return e;
        }
        device_handles_[h] = size_t(d - devices_.data());
        handle = h;
        return dos_error::none;
    }
    return files_.open(name, access, share, handle);
}

// ---------------------------------------------------------------- int 21h on handles

void Dos::handles(Regs& r) {
    auto fail = [&r](int e) {
        r.cf = true;
        r.set_ax(uint16_t(e));
    };
    uint32_t buffer = uint32_t(r.ds) * 16 + r.dx();
    switch (r.ah()) {
        case 0x3D: {  // open: DS:DX the name, AL the mode
            std::string name;
            for (uint32_t a = buffer; name.size() < 128; ++a) {
                uint8_t c = pc_.peek8(a);
                if (c == 0 || a >= 0x100000) break;
                name.push_back(char(c));
            }
            uint8_t access = r.al() & 7, share = (r.al() >> 4) & 7;
            if (access > 2 || share > 4) return fail(0x0C);  // invalid access code
            uint16_t h = 0;
            if (int e = open(name, DosAccess(access), DosShare(share), h)) return fail(e);
            r.set_ax(h);
            return;
        }
        case 0x3E:
            if (int e = close(r.bx())) fail(e);
            return;
        case 0x3F:
        case 0x40: {  // read, write: BX handle, CX count, DS:DX buffer
            uint16_t count = r.cx();
            uint8_t* p = pc_.memory(buffer, count);
            if (!p) return fail(dos_error::access_denied);
            if (const DosDevice* d = device_of(r.bx())) {
                uint16_t done = 0;
                if (int e = device_io(*d, r.ah() == 0x3F ? dev_command::input : dev_command::output, buffer, count,
                                      done))
                    return fail(e);
                r.set_ax(done);
                return;
            }
            std::vector<uint8_t> tmp(p, p + count);
            uint32_t done = 0;
            int e = r.ah() == 0x3F ? read(r.bx(), tmp.data(), count, done) : write(r.bx(), tmp.data(), count, done);
            if (e) return fail(e);
            if (r.ah() == 0x3F) std::memcpy(pc_.memory(buffer, count), tmp.data(), done);
            r.set_ax(uint16_t(done));
            return;
        }
        case 0x42: {  // seek: AL whence, CX:DX offset
            if (r.al() > 2) return fail(dos_error::invalid_function);
            uint32_t pos = 0;
            int32_t offset = int32_t((uint32_t(r.cx()) << 16) | r.dx());
            if (int e = seek(r.bx(), offset, r.al(), pos)) return fail(e);
            r.set_ax(uint16_t(pos));
            r.set_dx(uint16_t(pos >> 16));
            return;
        }
    }
}

void Dos::ioctl(Regs& r) {
    auto fail = [&r](int e) {
        r.cf = true;
        r.set_ax(uint16_t(e));
    };
    uint16_t h = r.bx();
    const DosDevice* d = device_of(h);
    bool standard = h < 5 && !files_.is_file(h) && !d;
    if (!d && !standard && !files_.is_file(h)) return fail(dos_error::invalid_handle);
    switch (r.al()) {
        case 0x00: {  // device information
            uint16_t info = 0x0002;  // a file on drive C:
            if (d) info = uint16_t(0x0080 | (pc_.peek16(d->header.linear() + DOS_DEV_ATTRIBUTES) & dev_attr::ioctl));
            else if (standard) info = 0x80D3;  // the console: input, output, special
            r.set_dx(info);
            r.set_ax(info);
            return;
        }
        case 0x01: return;  // set device information: nothing to keep
        case 0x02:
        case 0x03: {  // IOCTL read, write: CX bytes at DS:DX
            if (!d || !(pc_.peek16(d->header.linear() + DOS_DEV_ATTRIBUTES) & dev_attr::ioctl)) return fail(dos_error::invalid_function);
            uint32_t buffer = uint32_t(r.ds) * 16 + r.dx();
            if (!pc_.memory(buffer, r.cx())) return fail(dos_error::access_denied);
            uint16_t done = 0;
            if (int e = device_io(*d, r.al() == 0x02 ? dev_command::ioctl_read : dev_command::ioctl_write, buffer,
                                  r.cx(), done))
                return fail(e);
            r.set_ax(done);
            return;
        }
        case 0x06:
        case 0x07:  // input, output status: ready
            r.set_al(0xFF);
            return;
        default: return fail(dos_error::invalid_function);
    }
}

}  // namespace qiv::sim
