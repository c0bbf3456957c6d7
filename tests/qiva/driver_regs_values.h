// The register definitions of the driver's C header, by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qiv::test {

struct DriverValue {
    std::string name;
    uint64_t value;
};
const std::vector<DriverValue>& driver_reg_values();

}  // namespace qiv::test
