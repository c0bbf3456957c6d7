// PROTMAN$, the protocol manager, as a built-in device driver of the simulated DOS.
//
// CONFIG.SYS loads it with `DEVICE=PROTMAN.DOS [/I:path]`, where path is the folder that holds
// PROTOCOL.INI (or the file itself); without /I: it reads PROTOCOL.INI from the DOS current
// directory. INIT reads the file, reports each line it leaves out on the console, and lays the
// parsed image in a resident block. Modules then talk to it with IOCTL read (int 21h 4402h) on a
// 14-byte request block: opcode, status, pointer 1, pointer 2, word 1.
//
// Served: GetProtocolManagerInfo (1), RegisterModule (2), GetProtocolManagerLinkage (4: a far entry
// that takes the protocol manager's data segment and a request block, Pascal convention, and
// serves the block as the IOCTL does), GetProtocolIniPath (5), RegisterProtocolManagerInfo (6).
// BindAndStart (3) and the dynamic binding opcodes (7 to 10) answer NOT_SUPPORTED: bindings here
// are made by the protocol that wants one (the protocol harness binds directly). Any other opcode
// answers INVALID_FUNCTION.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"
#include "sim/dos/host_driver.h"
#include "sim/ndis/protocol_ini.h"
#include "standards/ndis2.h"

namespace qiv::sim {
class Pc;
}

namespace qiv::sim::ndis {

// NDIS status codes.
namespace status {
inline constexpr uint16_t success = NDIS_SUCCESS;
inline constexpr uint16_t request_queued = NDIS_REQUEST_QUEUED;
inline constexpr uint16_t frame_not_recognized = NDIS_FRAME_NOT_RECOGNIZED;
inline constexpr uint16_t frame_rejected = NDIS_FRAME_REJECTED;
inline constexpr uint16_t out_of_resource = NDIS_OUT_OF_RESOURCE;
inline constexpr uint16_t invalid_parameter = NDIS_INVALID_PARAMETER;
inline constexpr uint16_t invalid_function = NDIS_INVALID_FUNCTION;
inline constexpr uint16_t not_supported = NDIS_NOT_SUPPORTED;
inline constexpr uint16_t general_failure = NDIS_GENERAL_FAILURE;
}  // namespace status

// Protocol manager request opcodes.
namespace pm_op {
inline constexpr uint16_t get_protocol_manager_info = NDIS_PM_GET_PROTOCOL_MANAGER_INFO;
inline constexpr uint16_t register_module = NDIS_PM_REGISTER_MODULE;
inline constexpr uint16_t bind_and_start = NDIS_PM_BIND_AND_START;
inline constexpr uint16_t get_protocol_manager_linkage = NDIS_PM_GET_PROTOCOL_MANAGER_LINKAGE;
inline constexpr uint16_t get_protocol_ini_path = NDIS_PM_GET_PROTOCOL_INI_PATH;
inline constexpr uint16_t linkage_args = 6;  // the direct entry removes the DS and the block pointer
inline constexpr uint16_t register_protocol_manager_info = NDIS_PM_REGISTER_PROTOCOL_MANAGER_INFO;
inline constexpr uint16_t last_dynamic = NDIS_PM_LAST_DYNAMIC;
}  // namespace pm_op

// The request block, byte offsets.
namespace pm_block {
inline constexpr uint32_t opcode = NDIS_PM_OPCODE;
inline constexpr uint32_t status = NDIS_PM_STATUS;
inline constexpr uint32_t pointer1 = NDIS_PM_POINTER1;
inline constexpr uint32_t pointer2 = NDIS_PM_POINTER2;
inline constexpr uint32_t word1 = NDIS_PM_WORD1;
inline constexpr uint16_t size = NDIS_PM_BLOCK_SIZE;
}  // namespace pm_block

// Common characteristics table, byte offsets of what the protocol manager reads and writes.
// (The values come from the public layout; these are the names the simulator uses.)
namespace cc {
inline constexpr uint32_t size = NDIS_CC_SIZE;
inline constexpr uint32_t module_name = NDIS_CC_MODULE_NAME;
inline constexpr uint32_t module_id = NDIS_CC_MODULE_ID;
inline constexpr uint32_t data_segment = NDIS_CC_MODULE_DS;
inline constexpr uint32_t system_request = NDIS_CC_SYSTEM_REQUEST;
inline constexpr uint32_t service_chars = NDIS_CC_SPECIFIC_CHARS;
inline constexpr uint32_t service_status = NDIS_CC_SPECIFIC_STATUS;
inline constexpr uint32_t upper_dispatch = NDIS_CC_UPPER_DISPATCH;
inline constexpr uint32_t lower_dispatch = NDIS_CC_LOWER_DISPATCH;
inline constexpr uint16_t table_size = NDIS_CC_TABLE_SIZE;
}  // namespace cc

struct RegisteredModule {
    std::string name;                   // the module name of its common characteristics
    FarPtr characteristics;             // its common characteristics table
    uint16_t id = 0;                    // the module identifier given to it
    std::vector<std::string> bindings;  // the modules it asked to be bound to
};

class ProtocolManager final : public HostDriver {
public:
    // The NDIS version the protocol manager answers with (BCD, 2.01).
    static constexpr uint16_t version = 0x0201;
    static constexpr size_t max_ini_bytes = 256 * 1024;

    // INIT: nullptr (with a message on the console) when PROTOCOL.INI cannot be read or there is
    // no memory for its image.
    static std::unique_ptr<ProtocolManager> create(Pc& pc, std::string_view command_line);

    std::string device_name() const override { return "PROTMAN$"; }
    void placed(FarPtr header) override { header_ = header; }
    void request(uint32_t header) override;

    // One request block at `block`, as an IOCTL read hands it over; the status it answered.
    uint16_t serve(FarPtr block);
    // RegisterModule from the host side (what opcode 2 does): the status.
    uint16_t register_module(FarPtr characteristics, FarPtr bindings = {});

    FarPtr image() const { return image_; }
    const IniFile& ini() const { return ini_; }
    // PROTOCOL.INI as DOS names it.
    const std::string& ini_path() const { return ini_path_; }
    const std::vector<RegisteredModule>& modules() const { return modules_; }
    // A registered module by name (compared in capitals), or nullptr.
    const RegisteredModule* find_module(std::string_view name) const;

private:
    explicit ProtocolManager(Pc& pc) : pc_(pc) {}

    Pc& pc_;
    std::string ini_path_;
    IniFile ini_;
    FarPtr image_;
    FarPtr header_;
    FarPtr dispatch_;  // the direct entry, made when first asked for
    std::vector<RegisteredModule> modules_;
    uint16_t next_id_ = 1;
};

// Makes `DEVICE=PROTMAN.DOS` load the protocol manager on the PC these drivers are given to.
void register_protman(HostDrivers& drivers);
// The protocol manager that CONFIG.SYS loaded on `pc`, or nullptr.
ProtocolManager* find_protman(Pc& pc);

}  // namespace qiv::sim::ndis
