// Loading a DLL into the simulated PC and calling its exports on the emulated CPU.
#include <algorithm>

#include "sim/cpu/cpu.h"
#include "sim/cpu/pe.h"
#include "sim/pc.h"

namespace qiv::sim::pe {

// Asks DOS (INT 21h, AH=48h) for enough paragraphs to hold the image, a page of slack to align it,
// and its 16 KiB stack, then maps the image at the block's first page boundary. Example: an image
// of 3000h bytes needs 8000h bytes, so BX = 800h; a block at segment 1234h is linear 12340h, so
// the image goes at 13000h and its stack top is 1A000h.
bool load(Pc& pc, std::span<const uint8_t> file, LoadedDll& out, std::string& error) {
    auto img = parse(file, error);
    if (!img) return false;
    // Memory from DOS: the image at a page boundary, then its stack.
    constexpr uint32_t stack_size = 16 * 1024;
    uint64_t need = uint64_t(img->size_of_image) + 0x1000 + stack_size;
    Regs r;
    r.set_ah(0x48);
    r.set_bx(uint16_t(std::min<uint64_t>((need + 15) / 16, 0xFFFF)));
    // BX cannot ask for more than FFFFh paragraphs, so a larger need is failed here without
    // calling DOS.
    if (need > 0xFFFF0) r.cf = true;
    else pc.intr(0x21, r);
    if (r.cf) {
        error = "no DOS memory for an image of " + std::to_string(img->size_of_image) + " bytes";
        return false;
    }
    uint32_t block = uint32_t(r.ax()) << 4;
    uint32_t at = (block + 0xFFF) & ~0xFFFu;
    uint8_t* dst = pc.memory(at, img->size_of_image + stack_size);
    if (!dst) {
        error = "the image does not fit in memory";
        return false;
    }
    if (!map(file, *img, std::span<uint8_t>(dst, img->size_of_image), at, error)) return false;
    out.image = std::move(*img);
    out.load_address = at;
    out.stack_top = at + out.image.size_of_image + stack_size;
    return true;
}

bool call_stdcall0(Cpu& cpu, const LoadedDll& dll, const std::string& name, uint32_t& result, std::string& error) {
    const Export* e = dll.image.find_export(name);
    if (!e) {
        error = "the image exports no " + name;
        return false;
    }
    CpuRegs in;
    in.esp = dll.stack_top;
    in.eflags = 0x0202;
    CpuRegs out = cpu.call_near(dll.load_address + e->rva, in);
    // A call with no arguments has its RET pop only the return address that call_near pushed, so
    // ESP must come back unchanged; any other value means the callee removed bytes or left them
    // behind.
    if (out.esp != in.esp) {
        int32_t popped = int32_t(out.esp - in.esp);
        error = name + " returned with the stack moved by " + std::to_string(popped) +
                " bytes (a standard call without arguments leaves it as it was)";
        return false;
    }
    result = out.eax;
    return true;
}

}  // namespace qiv::sim::pe
