// The trace file a command writes when QIV_TRACE names one: opened for writing and given to the
// PC, closed when the object goes.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/pc.h"

namespace qiv::qivsim {

class TraceFile {
public:
    // `command` names the command in the error line when the file cannot be written.
    TraceFile(sim::Pc& pc, const char* command) {
        const char* t = std::getenv("QIV_TRACE");
        if (!t || !*t) return;
        file_ = std::fopen(t, "w");
        if (!file_) {
            std::fprintf(stderr, "qivsim %s: cannot write the trace %s: %s\n", command, t, std::strerror(errno));
            failed_ = true;
            return;
        }
        pc.set_trace_file(file_);
    }
    ~TraceFile() {
        if (file_) std::fclose(file_);
    }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    // False when QIV_TRACE named a file that could not be written.
    bool ok() const { return !failed_; }

private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

}  // namespace qiv::qivsim
