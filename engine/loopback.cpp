// One loopback step: the next frame size of the sweep, out and back, classified and counted.
#include "engine/engine.h"

namespace qiv::engine {

uint32_t loopback_step(Engine& e, ADAPTER& a, uint16_t& step, uint32_t& data_errors, uint32_t& lost,
                       uint32_t& tx_errors) {
    uint16_t s = step;
    // The sweep runs frame sizes 64 to 1513. Step 1449 gives length 1513 and stores 1450, which
    // the next call reduces to position 0, length 64, step 1.
    uint16_t position = uint16_t(s % 1450);
    uint16_t length = uint16_t(64 + position);
    step = uint16_t(position + 1);
    uint32_t flags = send_and_receive(e, a, length);

    const char* outcome;
    uint32_t acted;
    // The cases are tested in this order: no transmit completion, then a differing frame, then a
    // good one. A good frame returns at once and is neither counted nor logged; anything else
    // counts as lost.
    if (!(flags & flag_tx_done)) {
        ++tx_errors;
        outcome = " tx error ,packet size =%5u\n";
        acted = flag_tx_done;
    } else if (flags & flag_rx_differs) {
        ++data_errors;
        outcome = " data error , packet size =%5u\n";
        acted = flag_rx_differs;
    } else if (flags & flag_rx_good) {
        return flag_rx_good;
    } else {
        ++lost;
        outcome = " rx error , packet size =%5u\n";
        acted = flag_rx_error;
    }
    if (e.loop_log == 1) {
        // Each entry opens, appends to and closes loop.log, numbering the frame by the step it
        // started from plus one.
        if (platform::DosFile* f = platform::dos_fopen(e.pf, "loop.log", "a+")) {
            platform::dos_fprintf(f, " packet count :%5u ,", unsigned(uint16_t(s + 1)));
            platform::dos_fprintf(f, outcome, unsigned(length));
            platform::dos_fclose(f);
        }
    }
    return acted;
}

}  // namespace qiv::engine
