// The bench tool's commands. Each takes its own arguments (after the command word) and returns the
// exit status.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/bench.h"

namespace qiv::sim {
class HostDrivers;
class PcapCapture;
}

namespace qiv::qivsim {

int cmd_lspci(const std::vector<std::string>& args);
int cmd_check(const std::vector<std::string>& args);
int cmd_eeprom(const std::vector<std::string>& args);
int cmd_apc(const std::vector<std::string>& args);
int cmd_regs(const std::vector<std::string>& args);
int cmd_probe98(const std::vector<std::string>& args);
int cmd_boot(const std::vector<std::string>& args);
int cmd_ndis_echo(const std::vector<std::string>& args);
int cmd_ndis_tap(const std::vector<std::string>& args);
int cmd_wire_tap(const std::vector<std::string>& args);

// Runs a command's simulation and ends it the way `qivsim boot` ends: emulated code that faults
// prints its message (with CS:IP) and gives `sim::cpu_fault_status`, a machine that resets or
// switches off gives its status, any other error prints and gives 1.
int run_stations(const char* command, const std::function<int()>& body);

// Closes a command's capture at the end of its run. One that could not be written whole is said on
// standard error, and a run that otherwise went as it should (`went_well`) ends with
// front::exit_setup_error instead of `status`, as the front end's runs do.
int close_capture(const char* command, sim::PcapCapture* capture, const std::string& path, int status,
                  bool went_well);

// Adds the drivers that are built in (host code) to a PC's, for CONFIG.SYS to load by name.
void register_builtin_drivers(sim::HostDrivers& drivers);
int cmd_winio(const std::vector<std::string>& args);

// The bench a command names (a path), or the built-in one when `path` is empty. Prints the error
// and returns nullopt when it cannot be read.
std::optional<sim::Bench> load(const std::string& path);

}  // namespace qiv::qivsim
