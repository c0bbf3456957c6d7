// Device drivers that run on the host: a DEVICE= line of CONFIG.SYS that names a file registered
// here loads the built-in driver instead of a file from the disk.
//
// DOS gives such a driver what it gives any other: a device header in simulated memory (in a
// resident block of its own, chained with the others, so that opening its name finds it), the
// INIT command line, and every later request as a real request header in simulated memory. The
// driver only sees the request header's linear address; it reads the command, does the work and
// sets the status word, as a driver in x86 code would.
//
// The drivers a PC knows are its own (Pc::host_drivers), given with the PC or added before it
// boots:
//     pc.host_drivers().add("DRIVER.DOS", &make_driver);
// The factory is the driver's INIT: it returns the driver, or nullptr when initialisation fails
// (nothing then stays resident and no device appears). It may print through
// pc.dos().console_write, read files through the PC's DOS file services and take resident memory
// with pc.dos().load_resident.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "machine/machine.h"
#include "standards/dos.h"

namespace qiv::sim {

class Pc;

// The request header DOS passes to a device driver: byte offsets and values.
namespace dev_request {
inline constexpr uint32_t length = DOS_RH_LENGTH;  // byte: length of the request header
inline constexpr uint32_t unit = DOS_RH_UNIT;        // byte
inline constexpr uint32_t command = DOS_RH_COMMAND;  // byte
inline constexpr uint32_t status = DOS_RH_STATUS;    // word
// INIT: number of units (byte), break address (far, returned), command line (far), first drive.
inline constexpr uint32_t units = DOS_RH_INIT_UNITS;
inline constexpr uint32_t break_address = DOS_RH_INIT_BREAK;
inline constexpr uint32_t command_line = DOS_RH_INIT_COMMAND_LINE;
// INPUT, OUTPUT, IOCTL read and write: media byte, transfer address (far), byte count (word).
inline constexpr uint32_t transfer = DOS_RH_IO_TRANSFER;
inline constexpr uint32_t count = DOS_RH_IO_COUNT;
}  // namespace dev_request

namespace dev_command {
inline constexpr uint8_t init = DOS_CMD_INIT;
inline constexpr uint8_t ioctl_read = DOS_CMD_IOCTL_READ;
inline constexpr uint8_t input = DOS_CMD_INPUT;
inline constexpr uint8_t output = DOS_CMD_OUTPUT;
inline constexpr uint8_t ioctl_write = DOS_CMD_IOCTL_WRITE;
inline constexpr uint8_t open = DOS_CMD_OPEN;
inline constexpr uint8_t close = DOS_CMD_CLOSE;
}  // namespace dev_command

namespace dev_status {
inline constexpr uint16_t done = DOS_STATUS_DONE;
inline constexpr uint16_t busy = DOS_STATUS_BUSY;
inline constexpr uint16_t error = DOS_STATUS_ERROR;  // low byte: the error code
inline constexpr uint16_t unknown_command = DOS_STATUS_UNKNOWN_COMMAND;
inline constexpr uint16_t general_failure = DOS_STATUS_GENERAL_FAILURE;
}  // namespace dev_status

// Device header attribute bits.
namespace dev_attr {
inline constexpr uint16_t character = DOS_ATTR_CHARACTER;
inline constexpr uint16_t ioctl = DOS_ATTR_IOCTL;
inline constexpr uint16_t open_close = DOS_ATTR_OPEN_CLOSE;
}  // namespace dev_attr

class HostDriver {
public:
    virtual ~HostDriver() = default;
    // The device name (up to 8 characters; DOS pads it with blanks) and the attribute word of the
    // header DOS builds.
    virtual std::string device_name() const = 0;
    virtual uint16_t attributes() const { return dev_attr::character | dev_attr::ioctl; }
    // DOS placed the header here (called once, before the first request).
    virtual void placed(FarPtr header) { (void)header; }
    // One request: `header` is the linear address of the request header in simulated memory.
    // The driver sets the status word (dev_status::done when all went well).
    virtual void request(uint32_t header) = 0;
};

// The INIT of a host driver: the PC and the command line (what follows the file name on the
// DEVICE= line, leading blanks removed).
using HostDriverFactory = std::function<std::unique_ptr<HostDriver>(Pc& pc, std::string_view command_line)>;

// The built-in drivers of one PC, by file name (matched without path, case-insensitive).
class HostDrivers {
public:
    // A second driver of one name replaces the first.
    void add(std::string file_name, HostDriverFactory factory);
    // The factory of the file that `path` names, or nullptr.
    const HostDriverFactory* find(std::string_view path) const;

private:
    std::map<std::string, HostDriverFactory> factories_;
};

}  // namespace qiv::sim
