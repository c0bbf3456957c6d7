/*
 * Parses Hershey .jhf text into a vector face. Each glyph has a 5-character field that is skipped,
 * a 3-character pair count, and that many coordinate pairs. All three are read with line breaks
 * ignored, so a glyph may span lines. The first pair holds the left and right bounds, and the pair
 * " R" lifts the pen.
 */
#include "tools/fonts/hershey.h"

#include <cstdlib>

namespace qiv::fonts {

namespace {
// Hershey coordinates run from -16 (above the capitals) to 16 (below the descenders) around the
// letter's centre line; the cell puts them between 0 and 32.
constexpr int cell_height = 32;
constexpr int origin_y = 16;
// The baseline lies 9 units below the centre line, at 16 + 9 = 25.
constexpr int baseline = 9 + origin_y;
}  // namespace

std::optional<VectorFace> hershey_face(const std::string& jhf, const std::string& name, std::string& error) {
    VectorFace f;
    f.face = name;
    f.height = cell_height;
    f.ascent = baseline;
    f.first_char = 32;
    size_t pos = 0;
    // Takes the next n characters, skipping CR and LF, and reports false when the text ends first.
    auto next = [&](size_t n, std::string& out) {
        out.clear();
        while (out.size() < n && pos < jhf.size()) {
            char c = jhf[pos++];
            if (c != '\n' && c != '\r') out.push_back(c);
        }
        return out.size() == n;
    };
    std::string field;
    while (pos < jhf.size()) {
        while (pos < jhf.size() && (jhf[pos] == '\n' || jhf[pos] == '\r')) ++pos;
        if (pos >= jhf.size()) break;
        if (!next(5, field) || !next(3, field)) {
            error = "truncated glyph header";
            return std::nullopt;
        }
        int count = std::atoi(field.c_str());
        std::string data;
        // The count includes the bounds pair; a field atoi cannot read gives 0 and fails here.
        if (count < 1 || !next(size_t(count) * 2, data)) {
            error = "truncated glyph " + std::to_string(f.glyphs.size());
            return std::nullopt;
        }
        StrokeGlyph g;
        int left = data[0] - 'R', right = data[1] - 'R';
        g.width = right - left;
        int x = 0, y = 0;
        // The first point of a glyph, and the first after each pen lift, is reached with the pen
        // up.
        bool pen_down = false;
        for (int i = 1; i < count; ++i) {
            char cx = data[size_t(2 * i)], cy = data[size_t(2 * i + 1)];
            if (cx == ' ' && cy == 'R') {
                pen_down = false;
                continue;
            }
            // Letters count from 'R', and x counts from the left bound: bounds 'I' and 'Z' give -9
            // and 8, a width of 17, and x = 0 at the left edge.
            int nx = (cx - 'R') - left, ny = (cy - 'R') + origin_y;
            g.moves.push_back({nx - x, ny - y, pen_down});
            x = nx;
            y = ny;
            pen_down = true;
        }
        f.glyphs.push_back(std::move(g));
        // Reading ends after the glyph that makes first_char plus the glyph count exceed 256.
        if (f.first_char + int(f.glyphs.size()) > 256) break;
    }
    if (f.glyphs.empty()) {
        error = "no glyphs";
        return std::nullopt;
    }
    return f;
}

}  // namespace qiv::fonts
