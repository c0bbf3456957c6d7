/*
 * Hands the command line to the shared runner, with pelto_main as the program run.
 */
#include "front/runner.h"
#include "pelto/pelto.h"

int main(int argc, char** argv) { return qiv::front::run_program(argc, argv, qiv::pelto::pelto_main); }
