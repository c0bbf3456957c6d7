/* The PHYs a Qiv controller is found with: their identities, and one table of what each needs
 * beyond clause 22 when a medium is set, as data keyed by identity. Their own registers are named
 * per part; the steps that use them live with the code that talks to the PHY. Plain C99. */
#ifndef CHIP_QIV_PHY_H
#define CHIP_QIV_PHY_H

#include <stdint.h>

#include "chip/qiv.h"

/* Identifier 2 without its revision digit, as the driver's PHY table keeps it. */
#define QIV_PHY_ID2_MODEL 0xFFF0u

/* ---------------------------------------------------------------- identities (identifier 1, model) */

#define QIV_PHY_0141_ID1 0x0141u
#define QIV_PHY_0141_ID2 0x0CC0u
#define QIV_PHY_001C_ID1 0x001Cu
#define QIV_PHY_001C_ID2 0xC910u
#define QIV_PHY_0000_ID1 0x0000u
#define QIV_PHY_0000_ID2 0x8200u
#define QIV_PHY_004D_ID1 0x004Du
#define QIV_PHY_004D_ID2 0xD010u
#define QIV_PHY_0282_ID1 0x0282u
#define QIV_PHY_0282_ID2 0xF010u
#define QIV_PHY_0007_ID1 0x0007u
#define QIV_PHY_0007_ID2 0x0420u
#define QIV_PHY_0020_ID1 0x0020u
#define QIV_PHY_0020_ID2 0x60C0u
#define QIV_PHY_0143_ID1 0x0143u
#define QIV_PHY_0143_ID2 0xBCA0u

/* ---------------------------------------------------------------- their own registers */

/* 0x0141: the mode words set before every media change, by interface. */
#define QIV_PHY0141_EXT_STATUS 0x1Bu
#define QIV_PHY0141_EXT_CONTROL 0x14u
#define QIV_PHY0141_EXT_STATUS_RGMII 0x808Bu
#define QIV_PHY0141_EXT_CONTROL_RGMII 0x0CE1u
#define QIV_PHY0141_EXT_STATUS_GMII 0x808Fu
#define QIV_PHY0141_EXT_CONTROL_GMII 0x0C60u

/* 0x004D: three writes with a pause before the last. */
#define QIV_PHY004D_REG14 0x14u
#define QIV_PHY004D_REG14_VALUE 0x002Eu
#define QIV_PHY004D_DEBUG_ADDRESS 0x1Du
#define QIV_PHY004D_DEBUG_DATA 0x1Eu
#define QIV_PHY004D_DEBUG_VALUE 0x034Eu

/* 0x0282: a soft reset confirmed through its own register, then paged address/data writes. */
#define QIV_PHY0282_RESET 0x15u
#define QIV_PHY0282_RESET_START 0x1001u
#define QIV_PHY0282_RESET_CHECK 0xF00Fu /* the bits that read back as written once the reset took */
#define QIV_PHY0282_RESET_TRIES 100u
#define QIV_PHY0282_PAGE 0x12u
#define QIV_PHY0282_PAGE_TABLE 0x0007u
#define QIV_PHY0282_PAGE_NORMAL 0x0002u
#define QIV_PHY0282_ADDRESS 0x10u
#define QIV_PHY0282_DATA 0x11u
#define QIV_PHY0282_REG1C 0x1Cu
#define QIV_PHY0282_REG1C_VALUE 0x7417u
#define QIV_PHY0282_REG16 0x16u
#define QIV_PHY0282_REG16_SET 0x3000u
#define QIV_PHY0282_REG16_BOARD_CLEAR 0x0007u /* cleared on the one board noted below */
#define QIV_PHY0282_REG17 0x17u
#define QIV_PHY0282_REG17_RGMII 0x0040u
/* The address/data pairs written on the table page. */
static const uint16_t qiv_phy0282_table[][2] = {
    {0x8805, 0xB03E}, {0x8808, 0xE110}, {0x8806, 0xB03E}, {0x8807, 0xFF00}, {0x880E, 0xB4D3},
    {0x880F, 0xB4D3}, {0x8810, 0xB4D3}, {0x8817, 0x1C00}, {0x300D, 0x0001},
};
#define QIV_PHY0282_TABLE_PAIRS (sizeof qiv_phy0282_table / sizeof qiv_phy0282_table[0])

/* 0x0007: paged registers; page 1 register 0x1B bit 15 is cleared when a medium is forced. */
#define QIV_PHY0007_PAGE 0x1Fu
#define QIV_PHY0007_PAGE_NORMAL 0x0000u
#define QIV_PHY0007_PAGE_EXT 0x0001u
#define QIV_PHY0007_PAGE_TEST 0x52B5u
#define QIV_PHY0007_REG1B 0x1Bu
#define QIV_PHY0007_REG1B_CLEAR 0x8000u
/* The set-up steps: write register (mask 0) or modify it (value under mask). */
struct qiv_phy_step {
    uint8_t modify;
    uint8_t reg;
    uint16_t value, mask;
};
static const struct qiv_phy_step qiv_phy0007_steps[] = {
    {0, QIV_PHY0007_PAGE, QIV_PHY0007_PAGE_TEST, 0},
    {0, 0x10, 0xAF8A, 0},
    {1, 0x12, 0x0000, 0x0000},
    {1, 0x11, 0x0008, 0x000C},
    {0, 0x10, 0x8F8A, 0},
    {0, 0x10, 0xAF86, 0},
    {1, 0x12, 0x0008, 0x000C},
    {1, 0x11, 0x0000, 0x0000},
    {0, 0x10, 0x8F86, 0},
    {0, 0x10, 0xAF82, 0},
    {1, 0x12, 0x0000, 0x0000},
    {1, 0x11, 0x0100, 0x0180},
    {0, 0x10, 0x8F82, 0},
    {0, QIV_PHY0007_PAGE, QIV_PHY0007_PAGE_NORMAL, 0},
    {0, QIV_PHY0007_PAGE, QIV_PHY0007_PAGE_EXT, 0},
    {1, 0x11, 0x0010, 0x0010},
    {1, 0x11, 0x0007, 0x0007},
    {1, 0x11, 0x0000, 0x0010},
    {0, QIV_PHY0007_PAGE, QIV_PHY0007_PAGE_NORMAL, 0},
};
#define QIV_PHY0007_STEPS (sizeof qiv_phy0007_steps / sizeof qiv_phy0007_steps[0])

/* RGMII clock set-up of the parts that need one: register 0x18, a pause, register 0x1C. */
#define QIV_PHY_RGMII_CLOCK 0x18u
#define QIV_PHY_RGMII_SKEW 0x1Cu

/* Speed and duplex of the 0x0000 part, which does not fill the partner ability register. */
#define QIV_PHY0000_STATUS 0x19u
#define QIV_PHY0000_STATUS_100 0x0001u

/* The 1000 Mb/s test set-up of the gigabit PHY: registers 0x13, 0x0E, 0x0C and 0x17. */
#define QIV_PHY_TEST_MODE 0x13u
#define QIV_PHY_TEST_LOOP_1000 0x0400u
#define QIV_PHY_TEST_REG0E 0x0Eu
#define QIV_PHY_TEST_REG0C 0x0Cu
#define QIV_PHY_TEST_REG17 0x17u

/* The cable measurement's geometry, in mm: the PHY's time origin lies QIV_PHY_CABLE_ORIGIN_MM before
 * the connector, and an echo travels QIV_PHY_CABLE_SAMPLE_MM (out and back) in one sample period;
 * positions are counted in half sample periods. */
#define QIV_PHY_CABLE_ORIGIN_MM 4727
#define QIV_PHY_CABLE_SAMPLE_MM 823

/* The cable measurement registers of the gigabit parts the cable test runs on. Most of what it
 * reads and writes lies behind a window: the selector picks an internal register, reached through
 * the two window registers. */
#define QIV_PHY_MEAS_LINK 0x11u        /* pair map and crossover of a live gigabit link */
#define QIV_PHY_MEAS_WINDOW 0x15u
#define QIV_PHY_MEAS_WINDOW2 0x16u     /* starts an echo capture, among others */
#define QIV_PHY_MEAS_SELECT 0x17u
#define QIV_PHY_MEAS_AUX_CONTROL 0x18u
#define QIV_PHY_MEAS_AUX_STATUS 0x19u  /* resolved speed and duplex */
#define QIV_PHY_MEAS_INT_STATUS 0x1Au
#define QIV_PHY_MEAS_REG1E 0x1Eu

/* ---------------------------------------------------------------- what each part needs */

/* Which part's own set-up a media change runs first. */
enum qiv_phy_setup {
    QIV_PHY_SETUP_NONE,
    QIV_PHY_SETUP_0141,
    QIV_PHY_SETUP_004D,
    QIV_PHY_SETUP_0282,
    QIV_PHY_SETUP_0007,
};

/* Negotiating: the control word is written with reset (else without); FRESH: written as reset and
 * enable alone, not from the value read. */
#define QIV_PHYQ_AN_RESET 0x01u
#define QIV_PHYQ_AN_FRESH 0x02u
/* A forced medium: the control word with reset, and the end of that reset awaited. */
#define QIV_PHYQ_FORCED_RESET 0x04u
#define QIV_PHYQ_FORCED_AWAIT_RESET 0x08u
/* A forced medium: control 0, then page 1 register 0x1B bit 15 cleared, twice. */
#define QIV_PHYQ_FORCED_PAGE_EXT 0x10u
/* Speed and duplex come from the control word and the part's own status register. */
#define QIV_PHYQ_RESOLVE_OWN 0x20u

struct qiv_phy {
    uint16_t id1, id2;
    uint8_t setup; /* enum qiv_phy_setup */
    uint8_t flags; /* QIV_PHYQ_* */
    /* RGMII: the clock and skew words (none when 0), and the RGDELAY value written after the
     * delay pulse up to revision rgdelay_max_revision (none when 0). */
    uint16_t rgmii_clock, rgmii_skew;
    uint16_t rgdelay;
    uint8_t rgdelay_max_revision;
};

#define QIV_ANY_REVISION 0xFFu

static const struct qiv_phy qiv_phys[] = {
    {QIV_PHY_0141_ID1, QIV_PHY_0141_ID2, QIV_PHY_SETUP_0141,
     QIV_PHYQ_AN_RESET | QIV_PHYQ_FORCED_RESET | QIV_PHYQ_FORCED_AWAIT_RESET, 0, 0, 0, 0},
    {QIV_PHY_001C_ID1, QIV_PHY_001C_ID2, QIV_PHY_SETUP_NONE, QIV_PHYQ_AN_FRESH | QIV_PHYQ_FORCED_RESET, 0, 0, 0, 0},
    {QIV_PHY_0000_ID1, QIV_PHY_0000_ID2, QIV_PHY_SETUP_NONE, QIV_PHYQ_AN_FRESH | QIV_PHYQ_RESOLVE_OWN, 0, 0, 0, 0},
    {QIV_PHY_004D_ID1, QIV_PHY_004D_ID2, QIV_PHY_SETUP_004D,
     QIV_PHYQ_AN_FRESH | QIV_PHYQ_FORCED_RESET | QIV_PHYQ_FORCED_AWAIT_RESET, 0, 0, 0x04C9, 1},
    {QIV_PHY_0282_ID1, QIV_PHY_0282_ID2, QIV_PHY_SETUP_0282, 0, 0, 0, 0, 0},
    {QIV_PHY_0007_ID1, QIV_PHY_0007_ID2, QIV_PHY_SETUP_0007, QIV_PHYQ_FORCED_PAGE_EXT, 0, 0, 0x0491,
     QIV_ANY_REVISION},
    {QIV_PHY_0020_ID1, QIV_PHY_0020_ID2, QIV_PHY_SETUP_NONE, 0, 0xF1C7, 0x8C00, 0, 0},
    {QIV_PHY_0143_ID1, QIV_PHY_0143_ID2, QIV_PHY_SETUP_NONE, 0, 0x81E7, 0x8804, 0, 0},
};
#define QIV_PHY_COUNT (sizeof qiv_phys / sizeof qiv_phys[0])

/* The entry of a part (identifier 2 without its revision digit), or a null pointer for a part that
 * needs nothing of its own. */
static inline const struct qiv_phy* qiv_phy_find(uint16_t id1, uint16_t id2_model) {
    for (uint8_t i = 0; i < QIV_PHY_COUNT; ++i)
        if (qiv_phys[i].id1 == id1 && qiv_phys[i].id2 == id2_model) return &qiv_phys[i];
    return 0;
}

/* ---------------------------------------------------------------- what the diagnostic does for each part */

/* The diagnostic knows fewer revisions of some parts than the driver does, and treats a few more
 * parts specially; it keeps its own entries so that the driver's table (and its image) stay as they
 * are. Keyed as qiv_phys is, plus the revision digits it recognises (bit n: revision n). */
#define QIV_PHY_REV(n) (1u << (n))
#define QIV_PHY_ANY_REV 0xFFFFu

/* A 10/100 part of the 0x0143 maker, met only by the register test. */
#define QIV_PHY_0143_FAST_ID2 0xBC70u

/* Before a media change the control word is reset with negotiation left on, and a forced control
 * word keeps the reset bit. */
#define QIV_PHYD_RESET_KEEPS_AN 0x0001u
/* Reset as soon as it is found. */
#define QIV_PHYD_PROBE_RESET 0x0002u
/* A forced medium: the part's own control word written once more after the common one. */
#define QIV_PHYD_FORCED_REWRITE 0x0004u
/* Negotiating: the abilities (QIV_PHYD_AN_ADVERTISE) and 1000 full duplex advertised again and the
 * end of a fresh reset awaited. */
#define QIV_PHYD_AN_READVERTISE 0x0008u
/* The 100 Mb/s internal loopback forces the part to 100 full duplex (QIV_PHYD_LOOP_100_CONTROL)
 * instead of the controller's extra loopback bit. */
#define QIV_PHYD_LOOP_100_FORCE 0x0010u
/* Wake on link change uses the part's own wake bits. */
#define QIV_PHYD_WAKE_LINK_OWN 0x0020u
/* RGMII: after a restart the interface mode words (QIV_PHY0141_EXT_*) are written again. */
#define QIV_PHYD_RGMII_MODE 0x0040u
/* RGMII: after a restart the clock and skew words of its qiv_phys entry are written. */
#define QIV_PHYD_RGMII_CLOCK 0x0080u
/* The part cannot run RGMII: a restart drops the controller back to GMII. */
#define QIV_PHYD_NO_RGMII 0x0100u
/* Its registers are tested with the 10/100 classes even on the gigabit controller. */
#define QIV_PHYD_CLASSES_10_100 0x0200u
/* The 1000 Mb/s full duplex external loopback is offered for it. */
#define QIV_PHYD_GIGABIT_TEST 0x0400u

#define QIV_PHYD_AN_ADVERTISE 0x0DE0u
#define QIV_PHYD_LOOP_100_CONTROL 0xA100u

struct qiv_phy_diag {
    uint16_t id1, id2; /* identifier 2 without its revision digit */
    uint16_t revisions; /* QIV_PHY_REV bits */
    uint16_t flags;     /* QIV_PHYD_* */
};

static const struct qiv_phy_diag qiv_phy_diags[] = {
    {QIV_PHY_0141_ID1, QIV_PHY_0141_ID2, QIV_PHY_REV(1) | QIV_PHY_REV(2),
     QIV_PHYD_RESET_KEEPS_AN | QIV_PHYD_RGMII_MODE},
    {QIV_PHY_004D_ID1, QIV_PHY_004D_ID2, QIV_PHY_ANY_REV,
     QIV_PHYD_PROBE_RESET | QIV_PHYD_FORCED_REWRITE | QIV_PHYD_AN_READVERTISE | QIV_PHYD_LOOP_100_FORCE |
         QIV_PHYD_WAKE_LINK_OWN},
    {QIV_PHY_0020_ID1, QIV_PHY_0020_ID2, QIV_PHY_REV(1), QIV_PHYD_RGMII_CLOCK},
    {QIV_PHY_0000_ID1, QIV_PHY_0000_ID2, QIV_PHY_REV(1), QIV_PHYD_NO_RGMII | QIV_PHYD_CLASSES_10_100},
    {QIV_PHY_001C_ID1, QIV_PHY_001C_ID2, QIV_PHY_REV(2), QIV_PHYD_GIGABIT_TEST},
    {QIV_PHY_0143_ID1, QIV_PHY_0143_FAST_ID2, QIV_PHY_REV(0), QIV_PHYD_CLASSES_10_100},
    {QIV_PHY_0282_ID1, QIV_PHY_0282_ID2, QIV_PHY_REV(2), 0},
};
#define QIV_PHY_DIAG_COUNT (sizeof qiv_phy_diags / sizeof qiv_phy_diags[0])

/* The diagnostic's entry of a part (identifier 2 with its revision digit), or a null pointer. */
static inline const struct qiv_phy_diag* qiv_phy_diag_find(uint16_t id1, uint16_t id2) {
    for (uint8_t i = 0; i < QIV_PHY_DIAG_COUNT; ++i) {
        const struct qiv_phy_diag* d = &qiv_phy_diags[i];
        if (d->id1 == id1 && d->id2 == (id2 & QIV_PHY_ID2_MODEL) && (d->revisions & QIV_PHY_REV(id2 & 0x000Fu)))
            return d;
    }
    return 0;
}

/* The register test's class changes per part: the table (10/100 or gigabit) and register, the bits
 * and their class; device 0 is either controller. */
#define QIV_PHY_CLASSES_10_100 0u
#define QIV_PHY_CLASSES_GIGABIT 1u
struct qiv_phy_class_change {
    uint16_t id1, id2, revisions;
    uint16_t device;
    uint8_t table, reg;
    uint16_t mask;
    uint8_t cls;
};
static const struct qiv_phy_class_change qiv_phy_class_changes[] = {
    {QIV_PHY_0143_ID1, QIV_PHY_0143_FAST_ID2, QIV_PHY_REV(0), 0, QIV_PHY_CLASSES_10_100, 1, 0x0040u, 2},
    {QIV_PHY_0143_ID1, QIV_PHY_0143_FAST_ID2, QIV_PHY_REV(0), 0, QIV_PHY_CLASSES_10_100, 4, 0x8200u, 2},
    {QIV_PHY_0141_ID1, QIV_PHY_0141_ID2, QIV_PHY_REV(1) | QIV_PHY_REV(2), 0, QIV_PHY_CLASSES_GIGABIT, 4, 0x4000u, 1},
    {QIV_PHY_0141_ID1, QIV_PHY_0141_ID2, QIV_PHY_REV(1) | QIV_PHY_REV(2), 0, QIV_PHY_CLASSES_GIGABIT, 9, 0x00FFu, 0},
    {QIV_PHY_001C_ID1, QIV_PHY_001C_ID2, QIV_PHY_REV(2), 0, QIV_PHY_CLASSES_GIGABIT, 4, 0x521Fu, 1},
    {QIV_PHY_0282_ID1, QIV_PHY_0282_ID2, QIV_PHY_REV(2), 0, QIV_PHY_CLASSES_GIGABIT, 4, 0x4000u, 0},
    {QIV_PHY_004D_ID1, QIV_PHY_004D_ID2, QIV_PHY_ANY_REV, QIV_DEVICE_B, QIV_PHY_CLASSES_GIGABIT, 0, 0x8000u, 3},
    {QIV_PHY_004D_ID1, QIV_PHY_004D_ID2, QIV_PHY_ANY_REV, QIV_DEVICE_B, QIV_PHY_CLASSES_GIGABIT, 0, 0x3140u, 0},
    {QIV_PHY_004D_ID1, QIV_PHY_004D_ID2, QIV_PHY_ANY_REV, QIV_DEVICE_B, QIV_PHY_CLASSES_GIGABIT, 4, 0xADE0u, 0},
    {QIV_PHY_004D_ID1, QIV_PHY_004D_ID2, QIV_PHY_ANY_REV, QIV_DEVICE_B, QIV_PHY_CLASSES_GIGABIT, 4, 0x521Fu, 1},
    {QIV_PHY_004D_ID1, QIV_PHY_004D_ID2, QIV_PHY_ANY_REV, QIV_DEVICE_B, QIV_PHY_CLASSES_GIGABIT, 9, 0x1F00u, 0},
    {QIV_PHY_004D_ID1, QIV_PHY_004D_ID2, QIV_PHY_ANY_REV, QIV_DEVICE_B, QIV_PHY_CLASSES_GIGABIT, 9, 0x00FFu, 2},
    {QIV_PHY_004D_ID1, QIV_PHY_004D_ID2, QIV_PHY_ANY_REV, QIV_DEVICE_A, QIV_PHY_CLASSES_10_100, 0, 0x3100u, 0},
    {QIV_PHY_004D_ID1, QIV_PHY_004D_ID2, QIV_PHY_ANY_REV, QIV_DEVICE_A, QIV_PHY_CLASSES_10_100, 4, 0x25E0u, 0},
    {QIV_PHY_0000_ID1, QIV_PHY_0000_ID2, QIV_PHY_REV(1), 0, QIV_PHY_CLASSES_10_100, 5, 0x0C00u, 0},
};
#define QIV_PHY_CLASS_CHANGES (sizeof qiv_phy_class_changes / sizeof qiv_phy_class_changes[0])

#endif
