/*
 * Passes the command line and onyk_main to run_program, returning its result as the exit code.
 */
#include "front/runner.h"
#include "onyk/onyk.h"

int main(int argc, char** argv) { return qiv::front::run_program(argc, argv, qiv::onyk::onyk_main); }
