// The simulated controller and PHYs keep their own register map and bit classes, written apart from
// the chip description on purpose. Here the two are held together by name: every register of the
// description must be in the model at the same offset with the same classes for each revision, and
// the model may have nothing the description lacks. Both lists are walked whole, so an entry added
// to either side is checked without touching this file.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "chip/qiv.h"
#include "chip/qiv_classes.h"
#include "chip/qiv_phy.h"
#include "sim/qiv/controller.h"
#include "sim/qiv/phy.h"

namespace qiv {
namespace {

struct Described {
    uint16_t offset;
    unsigned index;
};

std::map<std::string, Described> described_registers() {
    std::map<std::string, Described> m;
    unsigned index = 0;
#define QIV_DESCRIBED(name, offset) m[#name] = {offset, index++};
    QIV_REGISTERS(QIV_DESCRIBED)
#undef QIV_DESCRIBED
    return m;
}

// The description's row of one register for one revision, in the model's notation (digits with a
// space every four bits, bit 31 first).
std::string described_row(uint8_t revision, unsigned index) {
    std::string row = qiv_mac_class_rows[index];
    for (const qiv_class_change& c : qiv_revision_class_changes) {
        if (c.revision != revision || c.offset != index * 4) continue;
        for (int b = 0; b < 32; ++b)
            if (c.mask & (1u << b)) row[size_t((31 - b) + (31 - b) / 4)] = char('0' + c.cls);
    }
    return row;
}

TEST(ModelTables, TheModelsRegisterMapIsTheDescriptions) {
    const auto described = described_registers();
    ASSERT_EQ(described.size(), QIV_REGISTER_COUNT) << "two registers of the description share a name";
    std::map<std::string, uint16_t> modelled;
    for (const sim::ModelRegister& r : sim::model_registers) {
        EXPECT_TRUE(modelled.emplace(r.name, r.offset).second) << r.name << " is in the model twice";
        auto it = described.find(r.name);
        if (it == described.end()) {
            ADD_FAILURE() << r.name << " is in the model but not in the description";
            continue;
        }
        EXPECT_EQ(r.offset, it->second.offset) << r.name;
    }
    for (const auto& [name, d] : described) EXPECT_TRUE(modelled.count(name)) << name << " is not modelled";
}

// Revision 3 is left out: the model gives every later revision the classes of revision 2, the
// description only revision 2 itself.
TEST(ModelTables, TheModelsBitClassesAreTheDescriptionsForEveryRevision) {
    for (const auto& [name, d] : described_registers())
        for (uint8_t revision = 0; revision <= 2; ++revision) {
            char model[40];
            sim::mac_class_row(revision, d.index, model);
            EXPECT_EQ(std::string(model), described_row(revision, d.index)) << name << " revision " << int(revision);
        }
}

TEST(ModelTables, TheModelsPhyBitClassesAreTheDescriptions) {
    for (unsigned reg = 0; reg < QIV_PHY_CLASS_ROWS; ++reg) {
        EXPECT_STREQ(sim::phy_class_row(false, reg), qiv_phy_10_100_class_rows[reg]) << "10/100 register " << reg;
        EXPECT_STREQ(sim::phy_class_row(true, reg), qiv_phy_gigabit_class_rows[reg]) << "gigabit register " << reg;
    }
}

// Every part the description has steps for is one the model can stand in for, so that the driver's
// per-PHY steps can run against it.
TEST(ModelTables, EveryPhyOfTheDescriptionIsModelled) {
    for (const qiv_phy& p : qiv_phys) {
        bool modelled = false;
        for (const sim::PhyIdentity& id : sim::phy_identities())
            modelled |= id.id1 == p.id1 && (id.id2 & QIV_PHY_ID2_MODEL) == p.id2;
        EXPECT_TRUE(modelled) << std::hex << p.id1 << "/" << p.id2;
    }
}

}  // namespace
}  // namespace qiv
