// kit_demo: the kit demo on a simulated PC, with the front ends the environment asks for.
#include "front/runner.h"
#include "tests/front/kit_demo.h"

int main(int argc, char** argv) { return qiv::front::run_program(argc, argv, qiv::front::test::kit_demo_main); }
