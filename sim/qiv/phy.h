// The PHYs behind a Qiv controller's MII management interface, and the port they drive: clause-22
// registers with self-clearing reset and restart bits, a link bit latched low, auto-negotiation and
// forced modes resolved against whatever is plugged in, PHY loopback, vendor registers, and the
// internal register window some PHYs have.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/clock.h"
#include "sim/qiv/config.h"
#include "sim/qiv/medium.h"

namespace qiv::sim {

class Pc;
class CableMeter;
struct CableScene;
class QivPhy;
class QivPort;

// How long the PHY's own actions take (virtual time).
inline constexpr Nanos phy_reset_time = 2 * ms;
inline constexpr Nanos phy_restart_clear_time = 1 * ms;
inline constexpr Nanos phy_autoneg_time = 300 * ms;
inline constexpr Nanos phy_forced_link_time = 60 * ms;

// One bit-class change of a PHY identity: the bits of `mask` in register `reg` get class `cls`
// (the digits of the register tables: 0 untested, 1 read-only, 2 read/write, 3 self-clearing).
struct PhyClassChange {
    uint8_t reg;
    uint16_t mask;
    uint8_t cls;
};

// A PHY identity the model knows: its identifiers and how its registers behave.
struct PhyIdentity {
    uint16_t id1, id2;
    bool gigabit;          // has the 1000BASE-T registers; otherwise a 10/100 PHY
    bool keeps_on_reset;   // a reset takes the control bits written with it and keeps registers 4, 7, 9
    bool window;           // internal register window: 0x17 selects, 0x15 and 0x16 carry the data
    bool speed_in_reg19;   // register 0x19 bit 0 shows a 100 Mb/s link
    std::vector<PhyClassChange> changes;
};

// The identity with these identifiers, or nullptr.
const PhyIdentity* find_phy_identity(uint16_t id1, uint16_t id2);
const std::vector<PhyIdentity>& phy_identities();

// The bit classes of the PHY register tables (registers 0..20, bit 15 first), 10/100 or gigabit.
const char* phy_class_row(bool gigabit, unsigned reg);
// Mask of the bits of class `cls` in a row of digits (bit width-1 first; blanks ignored).
uint32_t class_mask(const char* row, char cls);

// Told about link changes of the PHY wired to a port.
class QivLinkListener {
public:
    virtual ~QivLinkListener() = default;
    virtual void link_changed(bool up) = 0;
};

class QivPhy {
public:
    QivPhy(Pc& pc, const PhyIdentity& id, const QivPhyConfig& cfg, std::vector<QivStuckBit> stuck);
    QivPhy(const QivPhy&) = delete;
    QivPhy& operator=(const QivPhy&) = delete;
    ~QivPhy();

    uint8_t address() const { return address_; }
    const PhyIdentity& identity() const { return id_; }

    // One management frame. A silent PHY reads 0xFFFF (the bus floats) and takes no write.
    uint16_t mdio_read(uint8_t reg);
    void mdio_write(uint8_t reg, uint16_t value);

    // Data path.
    bool carries_frames() const;  // wired, not isolated, powered, out of reset
    bool loopback() const { return (ctl_ & 0x4000) != 0; }
    bool link_up() const { return link_; }
    unsigned speed() const { return speed_; }  // of the link, or of the loopback
    bool full_duplex() const { return full_; }

    // Wiring (the first PHY of an adapter drives its port).
    void wire(QivPort* port) { port_ = port; }
    bool drives_port() const;
    // The cable measurement of a PHY that has one and drives the port, and what it meets there.
    CableMeter* cable_meter() const;
    CableScene cable_scene() const;
    // The cable in the port (an empty port's when nothing is plugged in).
    const QivCableConfig& plant() const;
    bool glink() const { return link_ && speed_ == 1000; }
    void set_listener(QivLinkListener* l) { listener_ = l; }
    LinkOffer offer() const;
    // The far end restarted, or something else was plugged in.
    void remote_changed();

private:
    uint16_t status() const;
    uint16_t link_status_word() const;
    uint16_t resolved_speed_word() const;
    void write_register(uint8_t reg, uint16_t v);
    void write_control(uint16_t v);
    void start_reset(uint16_t v);
    void reset_done();
    void restart_link(bool tell_remote);
    void evaluate();
    void set_link(bool up, unsigned speed, bool full);
    void load_defaults();
    uint16_t masked(unsigned reg, uint16_t old, uint16_t v) const;
    bool powered() const { return (ctl_ & 0x0800) == 0; }
    void offer_may_have_changed();

    Pc& pc_;
    const PhyIdentity& id_;
    uint8_t address_;
    bool silent_;
    std::vector<QivStuckBit> stuck_;
    QivPort* port_ = nullptr;
    QivLinkListener* listener_ = nullptr;

    // Writable bits and read-only values of registers 0, 1, 4, 7 and 9 (from the bit classes).
    uint16_t rw_[10] = {};
    uint16_t ro_value_[10] = {};
    uint16_t self_clear_ = 0;  // class 3 bits of register 0

    uint16_t ctl_ = 0;
    uint16_t reg_[32] = {};  // 4, 7, 9 and the vendor registers; register 1 bits a PHY makes writable
    std::unordered_map<uint16_t, uint16_t> window15_, window16_;
    std::unique_ptr<CableMeter> meter_;  // PHYs with the internal register window

    bool resetting_ = false;
    bool link_ = false;
    bool latched_low_ = false;  // the link dropped and status has not been read since
    bool an_complete_ = false;
    unsigned speed_ = 0;
    bool full_ = false;
    uint16_t partner_ = 0;     // register 5
    uint16_t expansion_ = 0;   // register 6
    uint16_t gstatus_ = 0;     // register 10
    Clock::EventId reset_event_ = 0, restart_event_ = 0, link_event_ = 0;
};

}  // namespace qiv::sim
