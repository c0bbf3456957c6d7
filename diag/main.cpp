/*
 * Entry point: hands the arguments and diag_main to the shared runner.
 */
#include "diag/diag.h"
#include "front/runner.h"

int main(int argc, char** argv) { return qiv::front::run_program(argc, argv, qiv::diag::diag_main); }
