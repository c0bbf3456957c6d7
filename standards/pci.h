/* The PCI configuration header of a type 0 function, the configuration mechanism 1 ports and the
 * power-management control/status bits. Plain C99, no dependency. */
#ifndef STANDARDS_PCI_H
#define STANDARDS_PCI_H

#include <stdint.h>

/* Configuration mechanism 1 */
#define PCI_CONFIG_ADDRESS_PORT 0x0CF8u
#define PCI_CONFIG_DATA_PORT 0x0CFCu
#define PCI_CONFIG_ENABLE 0x80000000ul
#define PCI_CONFIG_BUS_SHIFT 16
#define PCI_CONFIG_DEVFN_SHIFT 8
#define PCI_DEVFN(dev, fn) ((dev) << 3 | (fn))
/* The address a mechanism 1 access writes for a bus, a device and function pair and a dword register. */
#define PCI_CONFIG_ADDRESS(bus, devfn, reg)                                                              \
    (PCI_CONFIG_ENABLE | (uint32_t)(bus) << PCI_CONFIG_BUS_SHIFT | (uint32_t)(devfn) << PCI_CONFIG_DEVFN_SHIFT | \
     (uint32_t)(reg))

/* Header offsets */
#define PCI_CFG_VENDOR 0x00u
#define PCI_CFG_DEVICE 0x02u
#define PCI_CFG_COMMAND 0x04u
#define PCI_CFG_STATUS 0x06u
#define PCI_CFG_REVISION 0x08u
#define PCI_CFG_BAR0 0x10u
#define PCI_CFG_BAR1 0x14u
#define PCI_CFG_BAR5 0x24u
#define PCI_CFG_SUBSYS_VENDOR 0x2Cu
#define PCI_CFG_SUBSYS_ID 0x2Eu
#define PCI_CFG_CAPABILITIES 0x34u
#define PCI_CFG_IRQ_LINE 0x3Cu
#define PCI_CFG_IRQ_PIN 0x3Du
#define PCI_CFG_HEADER_SIZE 0x40u

/* Command register */
#define PCI_CMD_IO 0x0001u
#define PCI_CMD_MEMORY 0x0002u
#define PCI_CMD_BUS_MASTER 0x0004u
#define PCI_CMD_INTX_DISABLE 0x0400u

/* Base address registers */
#define PCI_BAR_IO 0x00000001ul
#define PCI_BAR_IO_ADDRESS 0xFFFFFFFCul  /* the address bits of an I/O BAR */
#define PCI_BAR_MEM_ADDRESS 0xFFFFFFF0ul /* the address bits of a memory BAR */

/* Power-management control/status (the dword of the capability at +4) */
#define PCI_PM_STATE_MASK 0x00000003ul
#define PCI_PM_PME_ENABLE 0x00000100ul
#define PCI_PM_PME_STATUS 0x00008000ul

/* The vendor and device identifiers as dword 0 of the header reads them. */
#define PCI_ID(vendor, device) ((uint32_t)(device) << 16 | (uint32_t)(vendor))

#endif
