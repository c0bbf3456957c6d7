// Resource and control identifiers of trelm.exe.
#pragma once

#define IDS_ABOUTBOX 101
#define IDD_TRELM 102
#define IDR_MAINFRAME 128
#define IDI_NIC 129

// System menu identifiers must leave the low four bits free, which 0x0010 does.
#define IDM_ABOUTBOX 0x0010

// 1 and 2 equal IDOK and IDCANCEL, so Escape and the close box run IDC_EXIT's handler.
#define IDC_CABLE_DIAG 1
#define IDC_EXIT 2
#define IDC_LINK_SPEED 3
#define IDC_CHECK_SWAP 4
#define IDC_CHECK_POLARITY 6
#define IDC_CHECK_SKEW 7
#define IDC_REPORT 1000
#define IDC_NIC_NUMBER 1009
#define IDC_PHY_ID 1012
#define IDC_MEM_BASE 1013
#define IDC_IRQ 1014
#define IDC_IO_BASE 1015
