/*
 * Builds a Session from the environment, returns its setup failure status unchanged, and otherwise
 * runs `main` on it to the end.
 */
#include "front/runner.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "front/session.h"
#include "sim/pc.h"

namespace qiv::front {

int run_program(int argc, char** argv, ProgramMain main) {
    Session session;
    if (int status = session.open_from_environment(); status != 0) return status;
    return session.run(argc, argv, main);
}

}  // namespace qiv::front
