#include "sim/dos/host_driver.h"

#include <cctype>
#include <map>

namespace qiv::sim {

namespace {

std::string upper_file_name(std::string_view path) {
    size_t cut = path.find_last_of("\\/:");
    if (cut != std::string_view::npos) path.remove_prefix(cut + 1);
    std::string out(path);
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::map<std::string, HostDriverFactory>& registry() {
    static std::map<std::string, HostDriverFactory> r;
    return r;
}

}  // namespace

void register_host_driver(std::string file_name, HostDriverFactory factory) {
    registry()[upper_file_name(file_name)] = std::move(factory);
}

const HostDriverFactory* find_host_driver(std::string_view path) {
    auto it = registry().find(upper_file_name(path));
    return it == registry().end() ? nullptr : &it->second;
}

}  // namespace qiv::sim
