// Device contents that outlive a run (EEPROM words, the south bridge's address bank), kept as small
// text files in the bench's state folder: one line per row, "OO: vv vv ...", with '#' comments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qiv::sim {

// Reads exactly `count` values of at most `digits` hex digits each. False when the file is missing
// or does not hold exactly that many well-formed values (the caller then starts from the bench).
bool read_state_values(const std::filesystem::path& file, unsigned count, unsigned digits, std::vector<uint32_t>& out);

// Writes the values, `per_line` to a row, after a comment line; through a temporary file and a
// rename, so that a reader never sees half a file. False when it cannot be written.
bool write_state_values(const std::filesystem::path& file, const std::string& comment,
                        const std::vector<uint32_t>& values, unsigned per_line, unsigned digits);

}  // namespace qiv::sim
