/* The Qiv controller as the driver sees it: PCI identity and configuration offsets, the I/O
 * registers, the MII and EEPROM interfaces, the EEPROM word map and the descriptor formats. Plain C
 * for the 16-bit build; the suite's host-side tests check every value here against the suite's
 * one description of the chip. */
#ifndef QIVA_REGS_H
#define QIVA_REGS_H

#define QIV_VENDOR 0x1039u
#define QIV_DEVICE_A 0x0190u
#define QIV_DEVICE_B 0x0191u

/* PCI configuration space */
#define CFG_REVISION 0x08u
#define CFG_BAR1 0x14u
#define CFG_SUBSYS_VENDOR 0x2Cu
#define CFG_SUBSYS_ID 0x2Eu
#define CFG_IRQ_LINE 0x3Cu
#define CFG_APC_BYTE 0x73u
#define APC_LOAD_BYTE 0x01u /* configuration byte 0x73 bit 0: address held in the south bridge */

/* I/O registers, 32 bits each, at the I/O base plus the offset */
#define TXCTL 0x00u
#define TXDESC 0x04u
#define REG08 0x08u
#define RXCTL 0x10u
#define RXDESC 0x14u
#define REG18 0x18u
#define INTSTS 0x20u
#define INTMASK 0x24u
#define CHIPCTL 0x28u
#define PMCTL 0x30u
#define REG34 0x34u
#define REG38 0x38u
#define EECTL 0x3Cu
#define STACTL 0x40u
#define MIICTL 0x44u
#define REG48 0x48u
#define REG4C 0x4Cu
#define TXMACCTL 0x50u
#define REG54 0x54u
#define RGDELAY 0x58u
#define REG5C 0x5Cu
#define RXMACCTL 0x60u
#define RXMACCTL_ADDR 0x62u /* bits 31..16 of RXMACCTL: station address bytes 0 and 1 */
#define STADDR 0x64u
#define HASH0 0x68u
#define HASH1 0x6Cu
#define WUFCTL 0x70u
#define WUFDATA 0x74u
#define REG78 0x78u
#define REG7A 0x7Au
#define REG7C 0x7Cu

#define TXCTL_ENABLE 0x00000001ul
#define TXCTL_POLL 0x00000010ul
#define RXCTL_ENABLE 0x00000001ul
#define RXCTL_POLL 0x00000010ul
#define INT_TX_EVENTS 0x0000000Cul
#define INT_RX_EVENTS 0x000000C0ul
#define CHIPCTL_RESET 0x00008000ul
#define REG38_EEPROM_PRESENT 0x00000002ul
#define STACTL_SPEED_10 0x00000400ul
#define STACTL_SPEED_100 0x00000800ul
#define STACTL_FULL_DUPLEX 0x00001000ul
#define STACTL_RGMII 0x00008000ul
#define STACTL_GIGABIT 0x03000000ul
#define STACTL_AUTONEG_1000 0x03000C00ul
#define STACTL_EXTERNAL 0x04000000ul
#define STACTL_RGMII_MODE 0x03008000ul
#define TXMACCTL_INIT 0x00000060ul

/* MIICTL: one management frame */
#define MII_DATA_SHIFT 16
#define MII_REG_SHIFT 11
#define MII_PHY_SHIFT 6
#define MII_OP_WRITE 0x00000020ul
#define MII_BUSY 0x00000010ul

/* PHY registers and bits */
#define MII_CONTROL 0
#define MII_STATUS 1
#define MII_ID1 2
#define MII_ID2 3
#define MII_ADVERTISE 4
#define MII_PARTNER 5
#define MII_EXPANSION 6
#define MII_1000_CONTROL 9
#define MII_1000_STATUS 10
#define CTL_RESET 0x8000u
#define CTL_ISOLATE 0x0400u
#define STATUS_LINK 0x0004u
#define STATUS_AUTONEG_DONE 0x0020u
#define EXP_PAGE_RECEIVED 0x0002u

/* EECTL and the EEPROM word map */
#define EE_ADDR_SHIFT 10
#define EE_OP_READ 0x00000200ul
#define EE_BUSY 0x00000080ul
#define EE_WORD_CONFIG 2
#define EE_CONFIG_RGMII 0x0080u
#define EE_WORD_MAC 3

/* Descriptors: 16 bytes, four little-endian dwords */
#define DESC_SIZE 16u
#define DESC_OWN 0x80000000ul      /* dword 1 */
#define DESC_RING_END 0x80000000ul /* dword 3 */
#define TX_CMD_BASE 0x7023u
#define TX_CMD_HALF_DUPLEX 0x001Cu
#define TX_CMD_HALF_1000 0x00C0u
#define RX_GOOD 0x00010000ul
#define RX_LENGTH_MASK 0x0000FFFFul

#endif
