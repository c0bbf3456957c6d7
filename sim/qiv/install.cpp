/*
 * Registers the Qiv device family with the bench reader and builds its devices on a PC.
 * read_family parses the bench sections into a QivFamilyBench, which the bench keeps among its
 * families and later asks for its claims and to install itself; qiv_bench finds that object again
 * by dynamic cast. install_qiv_devices adds the south bridge before any controller, so adapters
 * whose address source is apc can load their MAC from its bank, then adds one controller per
 * adapter and attaches a medium to each port. qiv_controller and qiv_south_bridge map bench
 * entries back to the PCI functions the PC holds.
 */
#include "sim/qiv/install.h"

#include "sim/pc.h"
#include "sim/qiv/controller.h"
#include "sim/qiv/medium.h"
#include "sim/qiv/south_bridge.h"

namespace qiv::sim {

namespace {

// Holds what the reader parsed; the claims and install overrides only forward it to the free
// functions.
class QivFamilyBench final : public FamilyBench {
public:
    QivBench qiv;
    void claims(std::vector<std::pair<PciAddress, uint32_t>>& places, std::vector<BenchIoClaim>& io) const override {
        qiv_bench_claims(qiv, places, io);
    }
    void install(Pc& pc) const override { install_qiv_devices(pc, qiv); }
};

std::shared_ptr<const FamilyBench> read_family(BenchReader& root, Bench& bench) {
    auto family = std::make_shared<QivFamilyBench>();
    read_qiv_bench(root, bench, family->qiv);
    return family;
}

}  // namespace

DeviceFamily qiv_family() { return DeviceFamily{"qiv", &read_family}; }

const QivBench* qiv_bench(const Bench& bench) {
    for (const auto& family : bench.families)
        if (auto* q = dynamic_cast<const QivFamilyBench*>(family.get())) return &q->qiv;
    return nullptr;
}

void install_qiv_devices(Pc& pc, const QivBench& qiv) {
    QivSouthBridge* sb = nullptr;
    if (qiv.south_bridge) {
        // The bank starts zeroed. Each apc adapter writes its six MAC bytes from offset 0x09 and
        // its flag byte at 0x12, so with several apc adapters the last one in bench order wins.
        std::array<uint8_t, 256> bank{};
        for (const QivAdapterConfig& a : qiv.adapters)
            if (a.address_source == QivAddressSource::apc) {
                for (int i = 0; i < 6; ++i) bank[0x09 + i] = a.mac[i];
                bank[0x12] = a.rgmii ? 0x80 : 0;
            }
        sb = static_cast<QivSouthBridge*>(
            &pc.add_pci_function(std::make_unique<QivSouthBridge>(pc, *qiv.south_bridge, bank)));
    }
    std::vector<QivController*> macs;
    for (const QivAdapterConfig& a : qiv.adapters) {
        auto* c = static_cast<QivController*>(&pc.add_pci_function(std::make_unique<QivController>(pc, a)));
        // An apc adapter loads its address from the south bridge's bank; with no south bridge it
        // gets no power-on load here.
        if (a.address_source == QivAddressSource::apc && sb)
            c->power_on_load(sb->bank().data() + 0x09, (sb->bank()[0x12] & 0x80) != 0);
        macs.push_back(c);
    }
    // What is plugged into each port. Two adapters cabled to each other share one cable.
    std::vector<std::shared_ptr<Medium>> media(macs.size());
    for (size_t i = 0; i < macs.size(); ++i) {
        const QivAdapterConfig& a = qiv.adapters[i];
        // A cabled pair shares one PortCable. With adapters 0 and 1 naming each other as peer, i=0
        // makes the cable and also stores it in media[1], so at i=1 the else branch is skipped and
        // both ports attach to the same cable. A peer index out of range leaves a cable with one
        // end.
        if (a.medium != QivMedium::adapter) {
            media[i] = make_medium(a, pc.wires());
        } else if (!media[i]) {
            media[i] = std::make_shared<PortCable>();
            if (a.peer >= 0 && size_t(a.peer) < macs.size()) media[size_t(a.peer)] = media[i];
        }
        macs[i]->port().attach(media[i]);
    }
}

QivController* qiv_controller(Pc& pc, size_t index) {
    const QivBench* qiv = qiv_bench(pc.bench());
    // nullptr for an index past the adapters or a bench without the family; the dynamic_cast also
    // gives nullptr when another kind of function sits at that address.
    if (!qiv || index >= qiv->adapters.size()) return nullptr;
    return dynamic_cast<QivController*>(pc.pci_function(qiv->adapters[index].where));
}

QivSouthBridge* qiv_south_bridge(Pc& pc) {
    const QivBench* qiv = qiv_bench(pc.bench());
    if (!qiv || !qiv->south_bridge) return nullptr;
    return dynamic_cast<QivSouthBridge*>(pc.pci_function(qiv->south_bridge->where));
}

}  // namespace qiv::sim
