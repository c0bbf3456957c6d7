/*
 * Carries out PROTMAN$ on the host. create is the INIT: it finds PROTOCOL.INI from the command
 * line, parses it and copies the built image into a resident block of its own. request answers
 * each IOCTL read by handing its request block to serve, which a CPU trap made on the first
 * GetProtocolManagerLinkage also reaches. RegisterModule records modules with identifiers counted
 * up from 1.
 */
#include "sim/ndis/protman.h"

#include <algorithm>
#include <cctype>

#include "sim/cpu/cpu.h"
#include "sim/dos/dos.h"
#include "sim/pc.h"

namespace qiv::sim::ndis {
namespace {

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Compares the last four characters in capitals, so "protocol.ini" counts; a shorter path never
// does.
bool ends_with_ini(std::string_view p) { return p.size() >= 4 && upper(p.substr(p.size() - 4)) == ".INI"; }

// The DOS name of PROTOCOL.INI from the command line: "/I:folder" or "/I:file.INI". The DOS
// current directory stands for the root of the drive, so a drive letter and leading backslashes
// are dropped.
std::string ini_name(std::string_view command_line, std::string& complaints) {
    std::string path;
    size_t i = 0;
    // Splits the line at blanks and tabs; a later /I: replaces an earlier one, and any other word
    // is reported and skipped.
    while (i < command_line.size()) {
        while (i < command_line.size() && (command_line[i] == ' ' || command_line[i] == '\t')) ++i;
        size_t end = i;
        while (end < command_line.size() && command_line[end] != ' ' && command_line[end] != '\t') ++end;
        std::string_view word = command_line.substr(i, end - i);
        i = end;
        if (word.empty()) break;
        if (word.size() >= 3 && upper(word.substr(0, 3)) == "/I:")
            path = std::string(word.substr(3));
        else
            complaints += "PROTMAN$: unknown option " + std::string(word) + " ignored\r\n";
    }
    // For example, "/I:C:\NET" leaves "NET", which becomes "NET\PROTOCOL.INI"; no /I: at all gives
    // "PROTOCOL.INI".
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') path.erase(0, 2);
    while (!path.empty() && (path.front() == '\\' || path.front() == '/')) path.erase(0, 1);
    if (ends_with_ini(path)) return path;
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    return path + "PROTOCOL.INI";
}

}  // namespace

std::unique_ptr<ProtocolManager> ProtocolManager::create(Pc& pc, std::string_view command_line) {
    // Plain new, because the constructor is private and out of reach of std::make_unique.
    std::unique_ptr<ProtocolManager> pm(new ProtocolManager(pc));
    std::string complaints;
    pm->ini_path_ = ini_name(command_line, complaints);
    if (!complaints.empty()) pc.dos().console_write(1, complaints);

    uint16_t handle = 0;
    // Deny-none: this open denies no other open of the file.
    if (pc.dos_open(pm->ini_path_, DosAccess::read, DosShare::deny_none, handle) != 0) {
        pc.dos().console_write(1, "PROTMAN$: cannot open " + pm->ini_path_ + "\r\n");
        return nullptr;
    }
    std::string text;
    char chunk[4096];
    for (;;) {
        uint32_t done = 0;
        if (pc.dos_read(handle, chunk, sizeof chunk, done) != 0 || done == 0) break;
        text.append(chunk, done);
        // At most max_ini_bytes are kept: the chunk that crosses the limit is cut back to it.
        if (text.size() >= max_ini_bytes) {
            text.resize(max_ini_bytes);
            pc.dos().console_write(1, "PROTMAN$: " + pm->ini_path_ + " is longer than " +
                                          std::to_string(max_ini_bytes) + " bytes; the rest is ignored\r\n");
            break;
        }
    }
    pc.dos_close(handle);

    pm->ini_ = parse_protocol_ini(text);
    // The image lies in one segment of its own: every pointer in it is that segment's.
    uint32_t size = fit_protocol_ini_image(pm->ini_, 0xFFF0);
    for (const IniProblem& p : pm->ini_.problems) pc.dos().console_write(1, p.message() + "\r\n");
    if (size) {
        // Rounded up to whole 16-byte paragraphs: 100 bytes take 7.
        uint16_t seg = pc.dos().load_resident("PROTMAN", uint16_t((size + 15) / 16));
        if (!seg) {
            pc.dos().console_write(1, "PROTMAN$: not enough memory for the image of " + pm->ini_path_ + "\r\n");
            return nullptr;
        }
        pm->image_ = FarPtr{0, seg};
        // Built for the address it will live at, so its far pointers point into this segment.
        std::vector<uint8_t> bytes = build_protocol_ini_image(pm->ini_, pm->image_);
        std::copy(bytes.begin(), bytes.end(), pc.memory(pm->image_.linear(), uint32_t(bytes.size())));
    }
    return pm;
}

void ProtocolManager::request(uint32_t header) {
    uint8_t command = pc_.peek8(header + dev_request::command);
    uint16_t result = dev_status::done;
    switch (command) {
    case dev_command::ioctl_read: {
        FarPtr block = FarPtr::from_packed(pc_.peek32(header + dev_request::transfer));
        uint16_t count = pc_.peek16(header + dev_request::count);
        // A short or unmapped block is not served. A served block carries its own status, while
        // the device status stays done.
        if (count < pm_block::size || !pc_.memory(block.linear(), pm_block::size))
            result = dev_status::general_failure;
        else
            serve(block);
        break;
    }
    case dev_command::open:
    case dev_command::close:
        break;
    default:
        result = dev_status::unknown_command;
        break;
    }
    pc_.poke16(header + dev_request::status, result);
}

uint16_t ProtocolManager::serve(FarPtr block) {
    uint32_t b = block.linear();
    uint16_t opcode = pc_.peek16(b + pm_block::opcode);
    FarPtr p1 = FarPtr::from_packed(pc_.peek32(b + pm_block::pointer1));
    FarPtr p2 = FarPtr::from_packed(pc_.peek32(b + pm_block::pointer2));
    uint16_t w1 = pc_.peek16(b + pm_block::word1);
    uint16_t st = status::success;
    switch (opcode) {
    case pm_op::get_protocol_manager_info:
        // Pointer 1 gets the current image, which RegisterProtocolManagerInfo may have replaced.
        pc_.poke32(b + pm_block::pointer1, image_.packed());
        pc_.poke16(b + pm_block::word1, version);
        break;
    case pm_op::register_module:
        st = register_module(p1, p2);
        break;
    case pm_op::get_protocol_manager_linkage:
        if (dispatch_.null()) {
            dispatch_ = pc_.cpu().add_trap(
                [this](Cpu& cpu) {
                    // Arguments: the protocol manager's DS (pushed last), the request block.
                    uint32_t a = cpu.stack_top() + 4;
                    uint16_t answer = serve(FarPtr::from_packed(cpu.read32(a + 2)));
                    CpuRegs r = cpu.regs();
                    // The status goes back in AX; the upper half of EAX is kept.
                    r.eax = (r.eax & 0xFFFF0000) | answer;
                    cpu.set_regs(r);
                },
                Cpu::TrapReturn::ret, pm_op::linkage_args);
        }
        pc_.poke32(b + pm_block::pointer1, dispatch_.packed());
        // The protocol manager's data segment: the device header's segment, or the image's before
        // the header is placed.
        pc_.poke16(b + pm_block::word1, header_.null() ? image_.seg : header_.seg);
        break;
    case pm_op::get_protocol_ini_path: {
        // The caller's buffer (pointer 1) of word 1 bytes gets the path with its NUL.
        uint8_t* dst = pc_.memory(p1.linear(), w1);
        // The path needs its length plus the NUL: "PROTOCOL.INI" needs a word 1 of at least 13.
        if (p1.null() || !dst || ini_path_.size() + 1 > w1) {
            st = status::invalid_parameter;
            break;
        }
        std::copy(ini_path_.begin(), ini_path_.end(), dst);
        dst[ini_path_.size()] = 0;
        break;
    }
    case pm_op::register_protocol_manager_info:
        // A configuration program hands over an image it built itself.
        if (p1.null())
            st = status::invalid_parameter;
        else
            image_ = p1;
        break;
    default:
        // Opcode 3, and those after RegisterProtocolManagerInfo up to last_dynamic, are known but
        // not served.
        st = opcode == pm_op::bind_and_start || (opcode > pm_op::register_protocol_manager_info &&
                                                 opcode <= pm_op::last_dynamic)
                 ? status::not_supported
                                                                              : status::invalid_function;
        break;
    }
    pc_.poke16(b + pm_block::status, st);
    return st;
}

uint16_t ProtocolManager::register_module(FarPtr characteristics, FarPtr bindings) {
    uint32_t t = characteristics.linear();
    // The whole table must lie in simulated memory before any byte of it is read.
    if (characteristics.null() || !pc_.memory(t, cc::table_size)) return status::invalid_parameter;
    std::string name;
    for (uint32_t i = 0; i < NDIS_NAME_SIZE; ++i) {
        uint8_t c = pc_.peek8(t + cc::module_name + i);
        if (!c) break;
        name.push_back(char(c));
    }
    // The name must end inside its 16 bytes.
    if (name.empty() || name.size() == NDIS_NAME_SIZE) return status::invalid_parameter;
    name = upper(name);
    // Names are kept in capitals, so a second registration that differs only in case is refused.
    if (find_module(name)) return status::general_failure;

    RegisteredModule m{name, characteristics, 0, {}};
    if (!bindings.null()) {
        // A binding list: count, then 16-byte module names.
        uint32_t l = bindings.linear();
        uint16_t count = pc_.peek16(l + NDIS_BINDINGS_COUNT);
        // The count and every name slot must lie in simulated memory.
        if (!pc_.memory(l, NDIS_BINDINGS_NAMES + uint32_t(count) * NDIS_NAME_SIZE)) return status::invalid_parameter;
        for (uint16_t i = 0; i < count; ++i) {
            std::string bound;
            // A name that fills all 16 bytes without a NUL is kept whole here, unlike the module's
            // own name.
            for (uint32_t j = 0; j < NDIS_NAME_SIZE; ++j) {
                uint8_t c = pc_.peek8(l + NDIS_BINDINGS_NAMES + uint32_t(i) * NDIS_NAME_SIZE + j);
                if (!c) break;
                bound.push_back(char(c));
            }
            m.bindings.push_back(upper(bound));
        }
    }
    // Identifiers are given only on success, starting at 1, and are written back into the module's
    // table.
    m.id = next_id_++;
    pc_.poke16(t + cc::module_id, m.id);
    modules_.push_back(std::move(m));
    return status::success;
}

const RegisteredModule* ProtocolManager::find_module(std::string_view name) const {
    std::string n = upper(name);
    for (const RegisteredModule& m : modules_)
        if (m.name == n) return &m;
    return nullptr;
}

ProtocolManager* find_protman(Pc& pc) {
    // The first DOS device whose host driver is a ProtocolManager; the cast passes over every
    // other driver.
    for (const DosDevice& d : pc.dos().devices())
        if (auto* pm = dynamic_cast<ProtocolManager*>(d.host)) return pm;
    return nullptr;
}

void register_protman(HostDrivers& drivers) {
    drivers.add("PROTMAN.DOS", [](Pc& pc, std::string_view command_line) -> std::unique_ptr<HostDriver> {
        return ProtocolManager::create(pc, command_line);
    });
}

}  // namespace qiv::sim::ndis
