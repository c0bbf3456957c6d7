/*
 * Keeps a PC's built-in driver factories keyed by a file name cut to its last component and put in
 * capitals, so add and find agree on the key.
 */
#include "sim/dos/host_driver.h"

#include <cctype>

namespace qiv::sim {

namespace {

// Keeps what follows the last backslash, slash or colon: "C:\DRV\protman.dos" gives "PROTMAN.DOS".
std::string upper_file_name(std::string_view path) {
    size_t cut = path.find_last_of("\\/:");
    if (cut != std::string_view::npos) path.remove_prefix(cut + 1);
    std::string out(path);
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

void HostDrivers::add(std::string file_name, HostDriverFactory factory) {
    factories_[upper_file_name(file_name)] = std::move(factory);
}

const HostDriverFactory* HostDrivers::find(std::string_view path) const {
    auto it = factories_.find(upper_file_name(path));
    return it == factories_.end() ? nullptr : &it->second;
}

}  // namespace qiv::sim
