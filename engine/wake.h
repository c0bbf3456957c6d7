// Wake-up events and soft-off: the wake-up frames the controller matches, the three events it can
// be armed for (a matching wake-up frame, a magic packet, a change of link), PME, and the request
// that puts the machine into S5 so that the wake-up can be tried.
//
// The frames stay loaded until cleared or until a restart resets the controller; arming only
// enables events. Register accesses use the current adapter selection, as everywhere in the engine.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "engine/regs/regs.h"

namespace qiv::engine {

inline constexpr int err_bad_frame_number = 1;  // wuf_set: the record's frame number is not 1..8
inline constexpr int err_no_power_block = 2;    // soft_off: no south bridge power-management block to ask
inline constexpr int err_still_on = 4;          // soft_off: the chipset did not act on the sleep request

// How long soft_off gives the chipset to act on the sleep request before it reports that the
// machine is still on.
inline constexpr uint32_t soft_off_grace_ms = 100;

// Zeroes all eight wake-up frames (WUFCTL then reads 0x80FF0000, PMCTL 0xFFFF0000).
void wuf_clear(Engine& e, ADAPTER& a);
// Loads frame slot (a.wuf_number - 1) with the CRC of the masked pattern and the four mask dwords.
// 0, or err_bad_frame_number (nothing written) when the number is not 1..8.
int wuf_set(Engine& e, ADAPTER& a, const uint8_t pattern[regs::wuf_pattern_bytes],
            const uint8_t mask[regs::wuf_mask_bytes]);

void arm_wake_frame(Engine& e, ADAPTER& a);
void arm_magic(Engine& e, ADAPTER& a);
void arm_link_change(Engine& e, ADAPTER& a);

// Sets the south bridge's wake enable (bank index 5, bit 5); returns the byte read back.
uint8_t sb_wake_enable(Engine& e);
// Sets PME enable in the current adapter's power-management control/status.
void pme_enable(Engine& e);

// Puts the machine into S5. Returns only when the machine stays on: err_no_power_block when there
// is no power-management block to ask (nothing is written then), err_still_on when the chipset did
// not act on the request within soft_off_grace_ms.
int soft_off(Engine& e);

}  // namespace qiv::engine
