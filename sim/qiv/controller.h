// A Qiv controller (QivA, QivB, or the 0x1414:0x580A identity): its PCI function, its 32 registers
// with the bit behaviour of its revision, the MII management and EEPROM engines, the station
// address and receive filter, descriptor DMA on the rings in memory, the loopback paths, interrupt
// status and mask with the interrupt line, and the wake logic.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/device.h"
#include "sim/qiv/config.h"
#include "sim/qiv/phy.h"
#include "sim/qiv/port.h"

namespace qiv::sim {

class Pc;

// How long the controller's own engines take (virtual time).
inline constexpr Nanos eeprom_read_time = 1 * ms;
inline constexpr Nanos eeprom_write_time = 4 * ms;
inline constexpr Nanos eeprom_control_time = 20 * us;
inline constexpr Nanos tx_fetch_time = 1 * us;

// The model's own register map and per-bit classes, kept apart from the chip description on
// purpose (see sim/README.md): the names and offsets of the 32 registers, and the classes of one
// register for one revision as a row of digits, bit 31 first.
struct ModelRegister {
    const char* name;
    uint16_t offset;
};
extern const ModelRegister model_registers[32];
const char* mac_class_row(uint8_t revision, unsigned index, char* buffer);

// One event of the wake logic: what it was ("magic packet", "wake-up frame 2", "link down") and
// the frame that caused it (empty for a change of link).
struct QivWakeEvent {
    std::string what;
    std::vector<uint8_t> frame;
    Nanos at = 0;
};

class QivController final : public PciFunction, public IoDevice, public QivLinkListener, public QivPortReceiver {
public:
    QivController(Pc& pc, const QivAdapterConfig& cfg);
    ~QivController() override;
    QivController(const QivController&) = delete;
    QivController& operator=(const QivController&) = delete;

    // ---- PciFunction ----
    uint32_t cfg_read32(uint8_t reg) override;
    void cfg_write32(uint8_t reg, uint32_t value, uint32_t mask) override;
    void io_windows(std::vector<IoWindow>& out) override;
    std::string device_name() const override;

    // ---- IoDevice: the register block ----
    uint32_t io_read(uint16_t port, unsigned width) override;
    void io_write(uint16_t port, unsigned width, uint32_t value) override;

    // ---- the PHY wired to the port, and what arrives there ----
    void link_changed(bool up) override;
    void port_receive(const uint8_t* frame, uint32_t len, const char* path) override;

    // ---- host side ----
    const QivAdapterConfig& config_of() const { return cfg_; }
    QivPort& port() { return port_; }
    QivPhy* phy_at(uint8_t address);
    const std::vector<std::unique_ptr<QivPhy>>& phys() const { return phys_; }
    const std::array<uint16_t, 64>& eeprom() const { return eeprom_; }
    std::filesystem::path eeprom_file() const;
    // The station address and RGMII strap the controller loads at power-on (from the EEPROM, or
    // from the south bridge bank when IsAPCload is set).
    void power_on_load(const uint8_t mac[6], bool rgmii);
    // Frames the model has sent and received, for tests and traces.
    uint64_t frames_sent() const { return frames_sent_; }

    // ---- standby power ----
    // The machine is off and the controller lives on standby power: only its wake logic works (no
    // descriptor moves, the interrupt line stays low).
    void enter_standby();
    bool in_standby() const { return standby_; }
    // Hears every wake event from now on.
    void set_wake_listener(std::function<void(const QivWakeEvent&)> listener) { wake_listener_ = std::move(listener); }
    // The events the wake logic is armed for, in words ("a magic packet, a link change"); empty
    // when none.
    std::string armed_events() const;
    // Power-management control/status: PME enable and PME status.
    bool pme_enabled() const { return (config().read32(0x44) & 0x0100) != 0; }
    bool pme_pending() const { return (config().read32(0x44) & 0x8000) != 0; }

private:
    // Power-on, piece by piece.
    void init_register_classes();
    void init_config_space();
    void init_phys_and_port();
    void init_eeprom();

    uint32_t read_reg(unsigned index);
    void write_reg(unsigned index, uint32_t value, uint32_t mask);
    void soft_reset();
    bool test_mode() const { return (regs_[10] >> 28) == 0xF; }
    bool in_reset() const { return (regs_[10] & 0x8000) != 0; }
    bool bus_master() const;
    uint32_t intsts_value() const;
    void raise(uint32_t bits);
    void update_irq();

    void mii_start();
    void mii_done();
    void eeprom_start();
    void eeprom_done();
    void save_eeprom();

    void tx_kick();
    void tx_fetch();
    void tx_complete();
    void send_frame(uint32_t len);
    void receive(const uint8_t* frame, uint32_t len, const char* path);
    bool accepts(const uint8_t* dst) const;
    bool speed_compatible(unsigned phy_speed) const;
    unsigned mac_speed() const;

    bool wake_pending_status() const;
    void wake(uint32_t pmctl_status, uint32_t wufctl_status, const char* what, const uint8_t* frame = nullptr,
              uint32_t len = 0);
    void wake_check(const uint8_t* frame, uint32_t len);

    void trace(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));

    Pc& pc_;
    QivAdapterConfig cfg_;
    std::string place_;  // "00:04.0"

    // Registers: stored value and the write behaviour of each bit.
    uint32_t regs_[32] = {};
    uint32_t rw_[32] = {};
    uint32_t w1c_[32] = {};
    bool irq_level_ = false;

    std::vector<std::unique_ptr<QivPhy>> phys_;
    QivPort port_;  // after the PHYs: it goes first, while they can still hear it

    // MII management engine.
    bool mii_busy_ = false;
    Clock::EventId mii_event_ = 0;

    // EEPROM engine.
    std::array<uint16_t, 64> eeprom_{};
    bool ee_busy_ = false;
    bool ee_write_enabled_ = false;
    Clock::EventId ee_event_ = 0;

    bool standby_ = false;
    std::function<void(const QivWakeEvent&)> wake_listener_;

    // Wake-up frames: CRC and four mask dwords each.
    uint32_t wuf_crc_[8] = {};
    uint32_t wuf_mask_[8][4] = {};

    // Transmit DMA.
    uint32_t tx_ptr_ = 0;        // descriptor the engine looks at next
    uint32_t tx_cur_ = 0;        // descriptor being sent
    bool tx_cur_end_ = false;
    uint16_t tx_cmd_ = 0;
    uint32_t tx_len_ = 0;
    uint32_t tx_status_ = 0;
    bool tx_active_ = false;     // a descriptor is being sent (or is stuck)
    bool tx_sent_since_idle_ = false;
    Clock::EventId tx_event_ = 0, tx_fetch_event_ = 0;
    std::array<uint8_t, 2048> txbuf_{};
    uint64_t frames_sent_ = 0;

    // Receive DMA.
    uint32_t rx_ptr_ = 0;
};

}  // namespace qiv::sim
