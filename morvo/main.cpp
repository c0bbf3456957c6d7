/*
 * Hands the process's arguments and morvo's entry point to the shared runner.
 */
#include "front/runner.h"
#include "morvo/morvo.h"

int main(int argc, char** argv) { return qiv::front::run_program(argc, argv, qiv::morvo::morvo_main); }
