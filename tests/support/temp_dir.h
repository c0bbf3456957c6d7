// A folder of its own under the system's temporary directory, removed with the object: the one way
// the tests, fuzz targets and benchmarks make scratch space, so that a run leaves nothing behind.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qiv::test {

class TempDir {
public:
    // `stem` names the folder (followed by six random characters), so that a leftover shows whose
    // it was.
    explicit TempDir(const char* stem = "qiv-test") {
        std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
        // Without a folder of its own a run would write into, and later remove, a shared one.
        if (!mkdtemp(tmpl.data())) {
            std::perror("qiv: mkdtemp");
            std::abort();
        }
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace qiv::test
