// Reading Hershey stroke fonts in the ".jhf" text form and turning one into a vector face.
#pragma once

#include <optional>
#include <string>

#include "tools/fonts/fon_writer.h"

namespace qiv::fonts {

// The glyphs of a .jhf text, in file order, as a face of `name` for the characters 32 upwards:
// cell height 32 units, baseline at 25. Nothing when the text is not a .jhf font.
std::optional<VectorFace> hershey_face(const std::string& jhf, const std::string& name, std::string& error);

}  // namespace qiv::fonts
