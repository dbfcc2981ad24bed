/*
 * Starts the program by handing the command line to qm::run.
 */
#include "run_flow.h"

int main(int argc, char** argv) { return qm::run(argc, argv); }
