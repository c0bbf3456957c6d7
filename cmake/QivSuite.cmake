# The suite as a whole: its one version number and its programs.
#
# The Linux programs of the suite: what the Debian package installs in its own folder and what
# `qiv` runs by name and lists, each with its line of the list. A new program is one line here, and
# its manual page, man/qiv-NAME.1.
set(QIV_PROGRAMS
  "diag|the interactive diagnostic: adapter information, register tests, loopback, two stations, wake-on-LAN"
  "onyk|EEPROM and MAC address programming from an EEPROM data file"
  "morvo|the unattended batch LAN test of the production line, up to four adapters"
  "pelto|the go/no-go loopback test of the first adapter, with PASS/FAIL verdicts on a graphics screen"
  "trelm|cable diagnostics: open, shorted or crossed pairs and how far away, link speed, pair skew"
  "qivsim|the bench tool: look inside a simulated PC, boot DOS drivers, run the driver on a wire"
  "qivreport|the report of the line's run records: yields per station and test, failing boards, alarms"
)

# The version as the header qiv_version.h carries it, for C, C++ and resource scripts; targets take it
# by linking qiv_version.
configure_file(${CMAKE_CURRENT_LIST_DIR}/qiv_version.h.in ${CMAKE_BINARY_DIR}/generated/qiv_version.h @ONLY)
set(QIV_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
add_library(qiv_version INTERFACE)
target_include_directories(qiv_version INTERFACE ${QIV_GENERATED_DIR})
