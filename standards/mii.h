/* The MII management registers of clause 22: register numbers and the bits of the basic control,
 * status, advertisement, expansion and 1000BASE-T registers. Plain C99, no dependency. */
#ifndef STANDARDS_MII_H
#define STANDARDS_MII_H

/* Register numbers */
#define MII_REG_CONTROL 0u
#define MII_REG_STATUS 1u
#define MII_REG_ID1 2u
#define MII_REG_ID2 3u
#define MII_REG_ADVERTISE 4u
#define MII_REG_PARTNER 5u
#define MII_REG_EXPANSION 6u
#define MII_REG_NEXT_PAGE 7u
#define MII_REG_1000_CONTROL 9u
#define MII_REG_1000_STATUS 10u
#define MII_REG_EXT_STATUS 15u
#define MII_REG_COUNT 32u

/* Control (0) */
#define MII_CTL_RESET 0x8000u
#define MII_CTL_LOOPBACK 0x4000u
#define MII_CTL_SPEED_100 0x2000u
#define MII_CTL_AUTONEG 0x1000u
#define MII_CTL_POWER_DOWN 0x0800u
#define MII_CTL_ISOLATE 0x0400u
#define MII_CTL_RESTART_AUTONEG 0x0200u
#define MII_CTL_FULL_DUPLEX 0x0100u
#define MII_CTL_SPEED_1000 0x0040u

/* Status (1) */
#define MII_STAT_100_T4 0x8000u
#define MII_STAT_100_FULL 0x4000u
#define MII_STAT_100_HALF 0x2000u
#define MII_STAT_10_FULL 0x1000u
#define MII_STAT_10_HALF 0x0800u
#define MII_STAT_EXT_STATUS 0x0100u
#define MII_STAT_AUTONEG_DONE 0x0020u
#define MII_STAT_AUTONEG_ABLE 0x0008u
#define MII_STAT_LINK 0x0004u

/* Advertisement (4) and link partner ability (5) */
#define MII_ADV_NEXT_PAGE 0x8000u
#define MII_ADV_ACK 0x4000u
#define MII_ADV_ASYM_PAUSE 0x0800u
#define MII_ADV_PAUSE 0x0400u
#define MII_ADV_100_FULL 0x0100u
#define MII_ADV_100_HALF 0x0080u
#define MII_ADV_10_FULL 0x0040u
#define MII_ADV_10_HALF 0x0020u
#define MII_ADV_SELECTOR_802_3 0x0001u
#define MII_ADV_FULL_DUPLEX (MII_ADV_100_FULL | MII_ADV_10_FULL)
#define MII_ADV_100 (MII_ADV_100_FULL | MII_ADV_100_HALF)

/* Expansion (6) */
#define MII_EXP_PAGE_RECEIVED 0x0002u

/* 1000BASE-T control (9) and status (10); status bits 11..10 stand two places above control bits 9..8 */
#define MII_GCTL_1000_FULL 0x0200u
#define MII_GCTL_1000_HALF 0x0100u
#define MII_GSTAT_PARTNER_1000_FULL 0x0800u
#define MII_GSTAT_PARTNER_1000_HALF 0x0400u
#define MII_GSTAT_TO_GCTL_SHIFT 2

#endif
