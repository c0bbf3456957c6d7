/* The Qiv controller as software sees it: identities, configuration registers, the I/O register
 * block and its bit fields, the MII and EEPROM command words, the EEPROM word map, the south bridge
 * and its address bank, the descriptor formats, the wake-up frame registers, the media codes and
 * the CRC of the receive filter. Plain C99 with no dependency, for the 16-bit driver, the Windows
 * programs and the suite alike; the PHYs are in chip/qiv_phy.h, the per-bit register classes in
 * chip/qiv_classes.h. */
#ifndef CHIP_QIV_H
#define CHIP_QIV_H

#include <stdint.h>

#include "standards/mii.h"
#include "standards/pci.h"

#ifdef __cplusplus
#define QIV_STATIC_ASSERT(what, why) static_assert(what, why)
#else
#define QIV_STATIC_ASSERT(what, why) _Static_assert(what, why)
#endif
#define QIV_OFFSET_OF(type, field) __builtin_offsetof(type, field)

/* ---------------------------------------------------------------- identities */

#define QIV_VENDOR 0x1039u
#define QIV_DEVICE_A 0x0190u /* 10/100 Mb/s */
#define QIV_DEVICE_B 0x0191u /* 10/100/1000 Mb/s */
/* Further devices of the family that the cable tester also accepts; 0x0900 has its base address
 * registers the other way round. */
#define QIV_DEVICE_0192 0x0192u
#define QIV_DEVICE_0193 0x0193u
#define QIV_DEVICE_0900 0x0900u
/* A second identity that the scan accepts and treats like the two models. */
#define QIV_ALT_VENDOR 0x1414u
#define QIV_ALT_DEVICE 0x580Au

/* The integrating south bridges and the slot the controller sits in behind them. */
#define QIV_SB_VENDOR 0x1039u
#define QIV_SB_DEVICE_0965 0x0965u
#define QIV_SB_DEVICE_0966 0x0966u
#define QIV_SB_DEVICE_0968 0x0968u
#define QIV_ONBOARD_BUS 0u
#define QIV_ONBOARD_DEVFN PCI_DEVFN(4u, 0u)

/* ---------------------------------------------------------------- configuration space */

#define QIV_CFG_PM_CAP 0x40u /* the power-management capability */
#define QIV_CFG_PM 0x44u     /* its control/status: PCI_PM_* */
#define QIV_CFG_APC 0x70u /* IsAPCload in bit 24 */
#define QIV_CFG_APC_WORD 0x72u
#define QIV_CFG_APC_BYTE 0x73u
#define QIV_CFG_FC 0xFCu /* the revision 1 chip's own register, set once at initialisation */
#define QIV_CFG_FC_INIT 0x20000000ul
/* The station address is held in the south bridge bank, not in the EEPROM: one bit seen as
 * configuration dword 0x70 bit 24, word 0x72 bit 8 and byte 0x73 bit 0. */
#define QIV_APC_LOAD 0x01000000ul
#define QIV_APC_LOAD_WORD 0x0100u
#define QIV_APC_LOAD_BYTE 0x01u
/* Set in the command register while the controller's registers are tested. */
#define QIV_CMD_REGISTER_TEST PCI_CMD_INTX_DISABLE

/* ---------------------------------------------------------------- I/O registers (32 bits each) */

/* Every register of the window, in order: name, offset. Tables that speak of the registers by name
 * are generated from this list, and the test of the model's own register map walks it. */
#define QIV_REGISTERS(X)                                                                               \
    X(TXCTL, 0x00) X(TXDESC, 0x04) X(REG08, 0x08) X(REG0C, 0x0C) X(RXCTL, 0x10) X(RXDESC, 0x14)         \
    X(REG18, 0x18) X(REG1C, 0x1C) X(INTSTS, 0x20) X(INTMASK, 0x24) X(CHIPCTL, 0x28) X(REG2C, 0x2C)     \
    X(PMCTL, 0x30) X(REG34, 0x34) X(REG38, 0x38) X(EECTL, 0x3C) X(STACTL, 0x40) X(MIICTL, 0x44)        \
    X(REG48, 0x48) X(REG4C, 0x4C) X(TXMACCTL, 0x50) X(REG54, 0x54) X(RGDELAY, 0x58) X(REG5C, 0x5C)     \
    X(RXMACCTL, 0x60) X(STADDR, 0x64) X(HASH0, 0x68) X(HASH1, 0x6C) X(WUFCTL, 0x70) X(WUFDATA, 0x74) \
    X(REG78, 0x78) X(REG7C, 0x7C)

#define QIV_REGISTER_ENUM(name, offset) QIV_##name = (offset),
enum qiv_register { QIV_REGISTERS(QIV_REGISTER_ENUM) QIV_IO_WINDOW = 0x80 };
#undef QIV_REGISTER_ENUM
#define QIV_REGISTER_COUNT 32u
/* Upper halves reached with a 16-bit access */
#define QIV_RXMACCTL_ADDR (QIV_RXMACCTL + 2) /* RXMACCTL bits 31..16: station address bytes 0 and 1 */
#define QIV_REG7A (QIV_REG78 + 2)

/* TXCTL / RXCTL */
#define QIV_ENGINE_ENABLE 0x00000001ul /* bit 0 of both TXCTL and RXCTL */
#define QIV_TXCTL_ENABLE QIV_ENGINE_ENABLE
#define QIV_TXCTL_POLL 0x00000010ul
#define QIV_TXCTL_INIT 0x00001C00ul
#define QIV_TXCTL_DRIVER_CLEAR 0x00000C00ul /* bits 11..10, cleared by the driver before QIV_TXCTL_INIT */
#define QIV_TXCTL_BIT16 0x00010000ul        /* cleared by the driver before it gives the ring */
#define QIV_RXCTL_ENABLE QIV_ENGINE_ENABLE
#define QIV_RXCTL_POLL 0x00000010ul
#define QIV_RXCTL_INIT 0x00101C00ul
#define QIV_RXCTL_START (QIV_RXCTL_ENABLE | QIV_RXCTL_POLL)

/* INTSTS / INTMASK */
#define QIV_INT_TX_ERROR 0x00000001ul
#define QIV_INT_RX_NO_BUFFER 0x00000002ul
#define QIV_INT_TX_DONE 0x00000004ul
#define QIV_INT_TX_IDLE 0x00000008ul
#define QIV_INT_RX_DONE 0x00000040ul
#define QIV_INT_RX_ERROR 0x00000080ul
#define QIV_INT_LINK 0x00010000ul
#define QIV_INT_WAKE 0x20000000ul
#define QIV_INT_BUS_ERROR 0x40000000ul
#define QIV_INT_PENDING 0x80000000ul /* read-only: the interrupt line's request */
#define QIV_INT_TX_EVENTS (QIV_INT_TX_DONE | QIV_INT_TX_IDLE)
#define QIV_INT_RX_EVENTS (QIV_INT_RX_DONE | QIV_INT_RX_ERROR)
#define QIV_INT_CLEAR_ALL 0xFFFFFFFFul
/* What the driver unmasks: both engines' events, the errors and the link change; revision 1 and
 * later also the request bit. */
#define QIV_INT_DRIVER_MASK                                                                          \
    (QIV_INT_TX_ERROR | QIV_INT_RX_NO_BUFFER | QIV_INT_TX_EVENTS | QIV_INT_RX_EVENTS | QIV_INT_LINK)
#define QIV_INT_DRIVER_MASK_REV1 QIV_INT_PENDING

/* CHIPCTL */
#define QIV_CHIPCTL_RESET 0x00008000ul
#define QIV_CHIPCTL_TEST_MODE 0xF0000000ul /* bits 31..28: register test mode */
#define QIV_CHIPCTL_LOW_BITS 0x00007FFFul  /* what the read-modify-write pulse keeps */

/* PMCTL */
#define QIV_PMCTL_INIT 0xFFFF0000ul
#define QIV_PMCTL_WAKE_LINK 0x00000040ul
#define QIV_PMCTL_WAKE_MAGIC 0x00000080ul
#define QIV_PMCTL_WAKE_FRAMES 0x0000FF00ul /* bit 8 + f: wake-up frame f */
#define QIV_PMCTL_WAKE_FRAME_SHIFT 8
#define QIV_PMCTL_MAGIC_ARMED 0xFFFF0080ul
#define QIV_PMCTL_FRAMES_ARMED 0xFFFFFF00ul
#define QIV_PMCTL_STATUS_LINK 0x00400000ul /* status bits: write one to clear */
#define QIV_PMCTL_STATUS_MAGIC 0x00800000ul
#define QIV_PMCTL_STATUS_FRAME 0x01000000ul
#define QIV_PMCTL_STATUS_ALL 0xFFC00000ul

/* REG38 */
#define QIV_REG38_PROGRAMMED 0x00000001ul /* set by the EEPROM tool when it is done */
#define QIV_REG38_EEPROM_PRESENT 0x00000002ul

/* STACTL */
#define QIV_STACTL_WAKE 0x00000001ul
#define QIV_STACTL_SPEED_MASK 0x00000C00ul
#define QIV_STACTL_SPEED_10 0x00000400ul
#define QIV_STACTL_SPEED_100 0x00000800ul
#define QIV_STACTL_SPEED_1000 0x00000C00ul
#define QIV_STACTL_FULL_DUPLEX 0x00001000ul
#define QIV_STACTL_MODE_MASK 0x00001C00ul /* speed and duplex, bits 12..10 */
#define QIV_STACTL_RGMII 0x00008000ul
#define QIV_STACTL_GIGABIT 0x03000000ul /* bits 25..24 */
#define QIV_STACTL_GIGABIT_GMII 0x02000000ul /* the field as boards without the second bit want it */
#define QIV_STACTL_RGMII_MODE (QIV_STACTL_GIGABIT | QIV_STACTL_RGMII)
#define QIV_STACTL_EXTERNAL 0x04000000ul /* before forcing or negotiating a media */
#define QIV_STACTL_LOOP 0x80000000ul
#define QIV_STACTL_EXTRA 0x08000000ul
#define QIV_STACTL_INIT 0x00000000ul
#define QIV_STACTL_EXTERNAL_RGMII (QIV_STACTL_EXTERNAL | QIV_STACTL_RGMII_MODE)
#define QIV_STACTL_10_HALF QIV_STACTL_SPEED_10
#define QIV_STACTL_10_FULL (QIV_STACTL_SPEED_10 | QIV_STACTL_FULL_DUPLEX)
#define QIV_STACTL_100_HALF QIV_STACTL_SPEED_100
#define QIV_STACTL_100_FULL (QIV_STACTL_SPEED_100 | QIV_STACTL_FULL_DUPLEX)
#define QIV_STACTL_1000_FULL (QIV_STACTL_SPEED_1000 | QIV_STACTL_FULL_DUPLEX)
#define QIV_STACTL_AUTONEG_1000 (QIV_STACTL_GIGABIT | QIV_STACTL_SPEED_1000)
#define QIV_STACTL_INTERNAL (QIV_STACTL_LOOP | QIV_STACTL_EXTERNAL)
#define QIV_STACTL_INTERNAL_10 (QIV_STACTL_INTERNAL | QIV_STACTL_10_FULL)
#define QIV_STACTL_INTERNAL_100 (QIV_STACTL_INTERNAL | QIV_STACTL_100_FULL)
#define QIV_STACTL_INTERNAL_1000 (QIV_STACTL_INTERNAL | QIV_STACTL_EXTRA | QIV_STACTL_GIGABIT | QIV_STACTL_1000_FULL)
#define QIV_STACTL_INTERNAL_100_EXTRA (QIV_STACTL_EXTRA | QIV_STACTL_EXTERNAL | QIV_STACTL_GIGABIT)
#define QIV_STACTL_FORCED_1000_LOOP                                                                  \
    (QIV_STACTL_INTERNAL | QIV_STACTL_EXTRA | QIV_STACTL_GIGABIT | QIV_STACTL_100_FULL)
#define QIV_STACTL_FORCED_1000_LOOP_RGMII (QIV_STACTL_FORCED_1000_LOOP | QIV_STACTL_RGMII)
#define QIV_STACTL_WAKE_LINK_004D (QIV_STACTL_SPEED_10 | QIV_STACTL_WAKE)
/* What the driver starts with: the wake bit, until a media is set. */
#define QIV_STACTL_DRIVER_INIT QIV_STACTL_WAKE

/* TXMACCTL */
#define QIV_TXMACCTL_INIT 0x00000060ul
#define QIV_TXMACCTL_HALF_DUPLEX 0x00000004ul
#define QIV_TXMACCTL_MODE 0x00002300ul  /* ORed in by every media set */
#define QIV_TXMACCTL_1000 0x0000C000ul
#define QIV_TXMACCTL_HALF 0x00001C04ul  /* half duplex: collision handling and its back-off */

/* RXMACCTL */
#define QIV_RXMACCTL_INIT 0x00000F10ul
#define QIV_RXMACCTL_STRIP 0x00000001ul /* cleared by every media set */
#define QIV_RXMACCTL_HALF 0x00000008ul

/* REG54, RGDELAY */
#define QIV_REG54_INIT 0x0000000Ful
#define QIV_RGDELAY_PULSE 0x00000441ul
#define QIV_RGDELAY_RUN 0x00000440ul
#define QIV_RGDELAY_PULSE_REV1 0x000004A1ul /* revision 1 and later */
#define QIV_RGDELAY_RUN_REV1 0x000004A0ul

/* What the driver starts a controller with where the revisions differ, and its other fixed values. */
#define QIV_RXCTL_DRIVER_INIT 0x001E1C00ul
#define QIV_RXCTL_DRIVER_INIT_REV2 0x081E1C00ul
#define QIV_RXMACCTL_DRIVER_INIT 0x00000E50ul
#define QIV_RXMACCTL_DRIVER_INIT_REV2 0x00002ED0ul
#define QIV_REG48_DRIVER_INIT_REV1 0x80000000ul
#define QIV_REG7A_DRIVER_INIT 0x00000001ul
#define QIV_REG7C_DRIVER_INIT_REV2 0x000000CFul

/* A board whose GMII link wants the 1000 Mb/s field as QIV_STACTL_GIGABIT_GMII on revision 0;
 * boards with the QivB identity as subsystem want it too. */
#define QIV_BOARD_GMII_VENDOR 0x1019u
#define QIV_BOARD_GMII_ID 0x1B82u

/* What the driver advertises: all of 10 and 100 Mb/s with both pause bits when it negotiates, and
 * the same without pause (less what the control word does not force) for a forced medium. */
#define QIV_ADVERTISE_FORCED (MII_ADV_100 | MII_ADV_10_FULL | MII_ADV_10_HALF | MII_ADV_SELECTOR_802_3)
#define QIV_ADVERTISE_NEGOTIATED (QIV_ADVERTISE_FORCED | MII_ADV_PAUSE | MII_ADV_ASYM_PAUSE)

/* ---------------------------------------------------------------- MIICTL: one management frame */

#define QIV_MII_DATA_SHIFT 16
#define QIV_MII_REG_SHIFT 11
#define QIV_MII_PHY_SHIFT 6
#define QIV_MII_OP_WRITE 0x00000020ul
#define QIV_MII_BUSY 0x00000010ul         /* written 1 to start; cleared when done */
#define QIV_MII_WAKE_ADDRESS 0x00000040ul /* PHY address 1, no access started */
#define QIV_MII_ADDR_MASK 31u
#define QIV_MII_PHYS 32u

#define QIV_MII_READ_CMD(phy, reg)                                                                   \
    ((uint32_t)((reg) & QIV_MII_ADDR_MASK) << QIV_MII_REG_SHIFT |                                    \
     (uint32_t)((phy) & QIV_MII_ADDR_MASK) << QIV_MII_PHY_SHIFT | QIV_MII_BUSY)
#define QIV_MII_WRITE_CMD(phy, reg, value)                                                           \
    ((uint32_t)(value) << QIV_MII_DATA_SHIFT | (uint32_t)((reg) & QIV_MII_ADDR_MASK) << QIV_MII_REG_SHIFT | \
     (uint32_t)((phy) & QIV_MII_ADDR_MASK) << QIV_MII_PHY_SHIFT | QIV_MII_OP_WRITE | QIV_MII_BUSY)

/* ---------------------------------------------------------------- EECTL and the EEPROM */

#define QIV_EE_DATA_SHIFT 16
#define QIV_EE_ADDR_SHIFT 10
#define QIV_EE_OP_READ 0x00000200ul
#define QIV_EE_OP_WRITE 0x00000100ul
#define QIV_EE_BUSY 0x00000080ul /* written 1 to start; cleared when done */
/* The operation field, bits 9..8; operation 0 takes its instruction from the top two address bits. */
#define QIV_EE_OP_SHIFT 8
#define QIV_EE_OP_CODE_MASK 3u
#define QIV_EE_OP_CODE_CONTROL 0u
#define QIV_EE_OP_CODE_WRITE 1u
#define QIV_EE_OP_CODE_READ 2u
#define QIV_EE_OP_CODE_ERASE 3u
#define QIV_EE_CONTROL_SHIFT 4
#define QIV_EE_CONTROL_DISABLE 0u
#define QIV_EE_CONTROL_WRITE_ALL 1u
#define QIV_EE_CONTROL_ERASE_ALL 2u
#define QIV_EE_CONTROL_ENABLE 3u
#define QIV_EE_WRITE_ENABLE                                                                          \
    ((uint32_t)QIV_EE_CONTROL_ENABLE << (QIV_EE_CONTROL_SHIFT + QIV_EE_ADDR_SHIFT) | QIV_EE_BUSY)
#define QIV_EE_WRITE_DISABLE QIV_EE_BUSY

#define QIV_EEPROM_WORDS 64u
#define QIV_EEPROM_ADDR_MASK 0x3Fu

#define QIV_EE_READ_CMD(addr)                                                                        \
    ((uint32_t)((addr) & QIV_EEPROM_ADDR_MASK) << QIV_EE_ADDR_SHIFT | QIV_EE_OP_READ | QIV_EE_BUSY)
#define QIV_EE_WRITE_CMD(addr, data)                                                                 \
    ((uint32_t)(data) << QIV_EE_DATA_SHIFT | (uint32_t)((addr) & QIV_EEPROM_ADDR_MASK) << QIV_EE_ADDR_SHIFT | \
     QIV_EE_OP_WRITE | QIV_EE_BUSY)

/* The EEPROM word map: 16-bit words, low byte first. */
#define QIV_EE_WORD_DEVICE 0u
#define QIV_EE_WORD_CONFIG 2u
#define QIV_EE_CONFIG_RGMII 0x0080u
#define QIV_EE_WORD_MAC 3u /* words 3, 4, 5: station address bytes 0..5 */
struct qiv_eeprom {
    uint16_t device;
    uint16_t word1;
    uint16_t config;
    uint16_t mac[3];
    uint16_t rest[QIV_EEPROM_WORDS - 6];
};
QIV_STATIC_ASSERT(sizeof(struct qiv_eeprom) == 2 * QIV_EEPROM_WORDS, "EEPROM size");
QIV_STATIC_ASSERT(QIV_OFFSET_OF(struct qiv_eeprom, config) == 2 * QIV_EE_WORD_CONFIG, "EEPROM config word");
QIV_STATIC_ASSERT(QIV_OFFSET_OF(struct qiv_eeprom, mac) == 2 * QIV_EE_WORD_MAC, "EEPROM address words");

/* ---------------------------------------------------------------- south bridge and its address bank */

#define QIV_SB_CFG_APC_GATE 0x48u /* bit 1 set: the bank is closed */
#define QIV_SB_APC_GATE_BIT 0x00000002ul
#define QIV_SB_CFG_PM_BASE 0x74u /* of bus 0, device 2, function 0 */
#define QIV_SB_PM_BASE_ADDRESS PCI_CONFIG_ADDRESS(0u, PCI_DEVFN(2u, 0u), QIV_SB_CFG_PM_BASE)
#define QIV_PM1_CONTROL_HIGH 5u /* byte at the PM base + 5 */
#define QIV_PM1_SLEEP_S5 0x34u  /* sleep type 5, sleep enable */

#define QIV_APC_INDEX 0x78u
#define QIV_APC_DATA 0x79u
#define QIV_APC_WAKE 0x05u
#define QIV_APC_WAKE_ENABLE 0x20u
#define QIV_APC_CONTROL 0x07u
#define QIV_APC_MAC 0x09u /* 0x09..0x0E: station address bytes 0..5 */
#define QIV_APC_CONFIG 0x12u
#define QIV_APC_RGMII 0x80u

/* ---------------------------------------------------------------- descriptors (16 bytes each) */

#define QIV_RING_ENTRIES 16u
#define QIV_DESC_OWN 0x80000000ul      /* dword 1: the controller owns the descriptor */
#define QIV_DESC_RING_END 0x80000000ul /* dword 3: last descriptor of the ring */
#define QIV_RXD_ARMED 0xC0000000ul     /* dword 1 of a receive descriptor given to the controller */

/* Four little-endian dwords, the same layout for both rings; code that sees a descriptor as dwords
 * indexes them by these. */
#define QIV_DESC_DW_STATUS 0
#define QIV_DESC_DW_FLAGS 1
#define QIV_DESC_DW_BUFFER 2
#define QIV_DESC_DW_SIZE 3
struct qiv_desc {
    uint32_t status;     /* TXD: the frame length; RXD: QIV_RX_GOOD and the length received */
    uint16_t flags_low;  /* dword 1 bits 15..0 */
    uint16_t command;    /* dword 1 bits 31..16: a TXD's command word, OWN in its top bit */
    uint32_t buffer;     /* physical address of the buffer */
    uint16_t size;       /* TXD: the frame length; RXD: the buffer size */
    uint16_t ring;       /* QIV_DESC_RING_END in its top bit */
};
#define QIV_DESC_SIZE 16u
QIV_STATIC_ASSERT(sizeof(struct qiv_desc) == QIV_DESC_SIZE, "descriptor size");
QIV_STATIC_ASSERT(QIV_OFFSET_OF(struct qiv_desc, flags_low) == 4, "descriptor dword 1");
QIV_STATIC_ASSERT(QIV_OFFSET_OF(struct qiv_desc, command) == 6, "descriptor command word");
QIV_STATIC_ASSERT(QIV_OFFSET_OF(struct qiv_desc, buffer) == 8, "descriptor buffer");
QIV_STATIC_ASSERT(QIV_OFFSET_OF(struct qiv_desc, size) == 12, "descriptor size field");
QIV_STATIC_ASSERT(QIV_OFFSET_OF(struct qiv_desc, ring) == 14, "descriptor ring word");

/* TXD dword 1 bits 31..16: the command word. */
#define QIV_TX_CMD_BASE 0x7023u
#define QIV_TX_CMD_HALF_DUPLEX 0x001Cu
#define QIV_TX_CMD_HALF_1000 0x00C0u
#define QIV_TX_STATUS_MASK 0x000F0000ul /* dword 1 bits 19..16: not completed when any is set */
#define QIV_TX_MAX_FRAME 1536u

/* RXD */
#define QIV_RX_GOOD 0x00010000ul /* dword 0: received without error */
#define QIV_RX_LENGTH_MASK 0x0000FFFFul
#define QIV_RX_BUFFER_SIZE 1552u

/* ---------------------------------------------------------------- WUFCTL / WUFDATA */

#define QIV_WUF_FRAMES 8u
#define QIV_WUF_PATTERN_BYTES 128u
#define QIV_WUF_MASK_BYTES 16u
QIV_STATIC_ASSERT(QIV_WUF_MASK_BYTES * 8 == QIV_WUF_PATTERN_BYTES, "a mask bit for each pattern byte");
QIV_STATIC_ASSERT(QIV_PMCTL_WAKE_FRAMES == ((1ul << QIV_WUF_FRAMES) - 1) << QIV_PMCTL_WAKE_FRAME_SHIFT,
                  "a wake bit for each wake-up frame");
#define QIV_WUF_ENABLE_ALL 0x000000FFul
#define QIV_WUF_FRAME_SHIFT 8
#define QIV_WUF_SELECT_CRC 0x00000800ul
#define QIV_WUF_MASK_SHIFT 12
#define QIV_WUF_MAGIC 0x01000000ul
#define QIV_WUF_STATUS_MAGIC 0x80000000ul
#define QIV_WUF_CLEARED 0x80FF0000ul

/* ---------------------------------------------------------------- media codes */

/* What the driver and the programs pass to select a medium: one bit each. */
#define QIV_MEDIA_AUTO 0x0001u
#define QIV_MEDIA_AUI 0x0002u
#define QIV_MEDIA_THIN 0x0004u
#define QIV_MEDIA_10_HALF 0x0008u
#define QIV_MEDIA_10_FULL 0x0010u
#define QIV_MEDIA_100_HALF 0x0020u
#define QIV_MEDIA_100_FULL 0x0040u
#define QIV_MEDIA_10_HALF_ALT 0x0800u /* two codes the media set takes like 10 Mb/s */
#define QIV_MEDIA_1000_FULL 0x1000u
#define QIV_MEDIA_10_FULL_ALT 0x2000u
#define QIV_MEDIA_FORCED_1000_LOOP 0x00020000ul
#define QIV_MEDIA_CAPABILITIES 0x379ul /* the codes the driver accepts */

/* ---------------------------------------------------------------- the CRC of the filters */

/* CRC-32 with generator 0x04C11DB7, the register starting at all ones, each byte least significant
 * bit first, no final inversion: the receive filter's hash (its low 6 bits) and the wake-up frame
 * matcher's check. */
#define QIV_CRC_POLY 0x04C11DB7ul
#define QIV_CRC_INIT 0xFFFFFFFFul
#define QIV_HASH_BITS 64u

static inline uint32_t qiv_crc_byte(uint32_t crc, uint8_t byte) {
    for (uint8_t b = 0; b < 8; ++b) {
        uint32_t top = crc >> 31;
        crc <<= 1;
        if (top != ((byte >> b) & 1u)) crc ^= QIV_CRC_POLY;
    }
    return crc;
}

/* The bit of the 64-bit multicast hash filter that a station address selects. */
static inline unsigned qiv_hash_index(const uint8_t* address) {
    uint32_t crc = QIV_CRC_INIT;
    for (uint8_t i = 0; i < 6; ++i) crc = qiv_crc_byte(crc, address[i]);
    return (unsigned)(crc & (QIV_HASH_BITS - 1));
}

#endif
