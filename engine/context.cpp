// The engine's context record, its register class tables loaded from the chip description, and the
// text helpers of the input screens.
#include <algorithm>
#include <climits>
#include <cstring>

#include "chip/qiv_classes.h"
#include "engine/engine.h"

namespace qiv::engine {

namespace {

// Digits of a row, most significant bit first, into classes indexed by bit number.
template <size_t Bits>
void load_row(uint8_t (&out)[Bits], const char* row) {
    size_t bit = Bits;
    for (const char* c = row; *c && bit > 0; ++c)
        if (*c >= '0' && *c <= '9') out[--bit] = uint8_t(*c - '0');
}

}  // namespace

Engine::Engine(Platform& p) : pf(p) {
    for (unsigned i = 0; i < QIV_PCI_CLASS_ROWS; ++i) load_row(classes.pci[i], qiv_pci_class_rows[i]);
    for (unsigned i = 0; i < QIV_REGISTER_COUNT; ++i) load_row(classes.mac[i], qiv_mac_class_rows[i]);
    for (unsigned i = 0; i < QIV_PHY_CLASS_ROWS; ++i) {
        load_row(classes.phy_10_100[i], qiv_phy_10_100_class_rows[i]);
        load_row(classes.phy_gigabit[i], qiv_phy_gigabit_class_rows[i]);
    }
}

uint32_t parse_hex(const char* text) {
    uint32_t v = 0;
    for (const char* c = text; *c; ++c) {
        uint32_t d;
        if (*c >= '0' && *c <= '9')
            d = uint32_t(*c - '0');
        else if (*c >= 'a' && *c <= 'f')
            d = uint32_t(*c - 'a' + 10);
        else if (*c >= 'A' && *c <= 'F')
            d = uint32_t(*c - 'A' + 10);
        else
            return 0;
        v = v * 16 + d;
    }
    return v;
}

int32_t read_long(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) v = std::min<int64_t>(v * 10 + (*p - '0'), int64_t(INT32_MAX) + 1);
    if (negative) v = -v;
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

int16_t read_int16(const char* text) { return int16_t(std::clamp<int32_t>(read_long(text), INT16_MIN, INT16_MAX)); }

uint16_t parse_bits(const char* text, unsigned count) {
    uint16_t v = 0;
    // Stops at the terminator: a text shorter than `count` has no more bits to give.
    for (unsigned i = 0; i < count && i < 16 && text[i]; ++i)
        if (text[i] == '1') v = uint16_t(v | (1u << i));
    return v;
}

}  // namespace qiv::engine
