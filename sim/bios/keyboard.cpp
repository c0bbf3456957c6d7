// int 16h: the keyboard BIOS and its buffer in the BIOS data area. Keys come from the key source
// when the buffer is empty.
#include <algorithm>

#include "sim/bios/bios.h"
#include "sim/bios/data_area.h"
#include "sim/pc.h"

namespace qiv::sim {

void KeyboardBios::power_on() {
    pc_.poke16(bda::kbd_head, bda::kbd_start);
    pc_.poke16(bda::kbd_tail, bda::kbd_start);
    pc_.poke16(bda::kbd_buf_start, bda::kbd_start);
    pc_.poke16(bda::kbd_buf_end, bda::kbd_end);
}

int KeyboardBios::keys_buffered() const {
    int n = (int(pc_.peek16(bda::kbd_tail)) - int(pc_.peek16(bda::kbd_head))) / 2;
    if (n < 0) n += (bda::kbd_end - bda::kbd_start) / 2;
    return n;
}

bool KeyboardBios::push_key(uint16_t key) {
    uint16_t head = pc_.peek16(bda::kbd_head);
    uint16_t tail = pc_.peek16(bda::kbd_tail);
    uint16_t next = uint16_t(tail + 2);
    if (next == bda::kbd_end) next = bda::kbd_start;
    if (next == head) return false;  // full: one slot always stays empty, so 15 keys fit
    pc_.poke16(bda::base + tail, key);
    pc_.poke16(bda::kbd_tail, next);
    return true;
}

uint16_t KeyboardBios::peek_key() const { return pc_.peek16(bda::base + pc_.peek16(bda::kbd_head)); }

uint16_t KeyboardBios::take_key() {
    uint16_t head = pc_.peek16(bda::kbd_head);
    uint16_t key = pc_.peek16(bda::base + head);
    head = uint16_t(head + 2);
    if (head == bda::kbd_end) head = bda::kbd_start;
    pc_.poke16(bda::kbd_head, head);
    return key;
}

bool KeyboardBios::wait_key(bool blocking) {
    for (;;) {
        if (keys_buffered() > 0) return true;
        if (host_hook_) host_hook_();
        if (keys_buffered() > 0) return true;
        KeySource::Poll p;
        if (key_source_) p = key_source_->poll(pc_, blocking);
        switch (p.status) {
            case KeySource::Status::ready:
                keys_exhausted_ = false;
                if (keys_buffered() > 0) return true;
                if (!blocking) return false;
                continue;
            case KeySource::Status::later:
                keys_exhausted_ = false;
                if (!blocking) return false;
                pc_.advance_to(std::max(p.at, pc_.now()));
                continue;
            case KeySource::Status::live:
                keys_exhausted_ = false;
                if (!blocking) return false;
                continue;
            case KeySource::Status::exhausted:
                break;
        }
        if (blocking) pc_.stop(StopReason::no_more_keys, "the program waits for a key and no key can come any more");
        // A program that looks at the keyboard between pieces of work (a test that checks for ESC
        // after every frame) is busy, however long it runs: only one that has done nothing but
        // wait since its last look, for the whole idle limit, waits for a key that cannot come.
        uint64_t traffic = pc_.device_traffic();
        bool worked = traffic != traffic_at_poll_;
        traffic_at_poll_ = traffic;
        if (!keys_exhausted_ || worked) {
            keys_exhausted_ = true;
            keys_exhausted_at_ = pc_.now();
        } else if (pc_.now() - keys_exhausted_at_ > idle_key_limit_) {
            pc_.stop(StopReason::no_more_keys, "the program keeps polling for a key and no key can come any more");
        }
        return false;
    }
}

void KeyboardBios::call(Regs& r) {
    switch (r.ah()) {
        case 0x00:  // read key
        case 0x10:
            wait_key(true);
            r.set_ax(take_key());
            return;
        case 0x01:  // key waiting
        case 0x11:
            if (wait_key(false)) {
                r.set_ax(peek_key());
                r.zf = false;
            } else {
                r.zf = true;
            }
            return;
        case 0x02:  // shift flags: none held
            r.set_al(0);
            return;
        case 0x05:  // push key
            r.set_al(push_key(r.cx()) ? 0 : 1);
            return;
        default: pc_.unimplemented_call(0x16, r); return;
    }
}

}  // namespace qiv::sim
