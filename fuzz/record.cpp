// The run-record reader of qivreport: any bytes as a record file, summed up and written as text,
// JSON and an HTML page. Every line that is not blank is read as a run or named as left out, and
// whatever the records hold, the page opens no element of its own choosing.
#include <cstring>
#include <string>
#include <string_view>

#include "tools/qivreport/report.h"

namespace {

// Elements the page is made of; a '<' in front of anything else came from a record.
bool own_element(std::string_view at) {
    static constexpr const char* names[] = {"!DOCTYPE", "html", "head", "meta", "title", "style", "body", "h1", "h2", "p",
                                            "div", "table", "tr", "th", "td", "svg", "line", "text", "polyline",
                                            "circle", "rect"};
    if (!at.empty() && at[0] == '/') at.remove_prefix(1);
    for (const char* n : names) {
        size_t len = std::strlen(n);
        if (at.size() > len && at.compare(0, len, n) == 0 && (at[len] == ' ' || at[len] == '>' || at[len] == '/'))
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qiv::report;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Records records;
    read_records(text, "fuzz", records);
    size_t lines = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (text.substr(start, end - start).find_first_not_of(" \t\r") != std::string_view::npos) ++lines;
        start = end + 1;
    }
    if (records.runs.size() + records.skipped.size() != lines) __builtin_trap();
    Summary s = summarize(records, 1);
    std::string page = html_report(s);
    for (size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1))
        if (!own_element(std::string_view(page).substr(at + 1))) __builtin_trap();
    std::string t = text_report(s), j = json_report(s);
    for (char c : t)
        if (c == '\x1b') __builtin_trap();
    return j.empty();
}
