#include "front/runner.h"
#include "trelm/linux/app.h"

int main(int argc, char** argv) { return qiv::front::run_program(argc, argv, qiv::trelm::trelm_main); }
