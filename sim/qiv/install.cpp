#include "sim/qiv/install.h"

#include "sim/pc.h"

namespace qiv::sim {

namespace {

// Placeholder until the controller model lands: identification only.
class StubFunction final : public PciFunction {
public:
    StubFunction(PciAddress a, uint16_t vendor, uint16_t device, uint32_t cls, uint8_t rev, std::string name)
        : PciFunction(a), name_(std::move(name)) {
        config().set16(0, vendor);
        config().set16(2, device);
        config().set32(8, (cls << 8) | rev);
    }
    std::string device_name() const override { return name_; }

private:
    std::string name_;
};

}  // namespace

void install_qiv_devices(Pc& pc) {
    for (const QivAdapterConfig& a : pc.bench().qiv.adapters)
        pc.add_pci_function(std::make_unique<StubFunction>(a.where, a.vendor, a.device, 0x020000, a.revision,
                                                           a.device == 0x0190 ? "QivA" : "QivB"));
    if (auto& s = pc.bench().qiv.south_bridge)
        pc.add_pci_function(std::make_unique<StubFunction>(s->where, 0x1039, s->device, 0x060100, 0, "South bridge"));
}

}  // namespace qiv::sim
