#include <cstdio>
#include <cstring>

#include "front/runner.h"
#include "qiv_version.h"
#include "trelm/linux/app.h"

int main(int argc, char** argv) {
    // Answered before any simulated PC is built: it needs no bench.
    if (argc == 2 && !std::strcmp(argv[1], "--version")) {
        std::printf("trelm (qiv) %s\n", QIV_VERSION);
        return 0;
    }
    return qiv::front::run_program(argc, argv, qiv::trelm::trelm_main);
}
