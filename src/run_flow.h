#pragma once
// One run of the program, from parsing to exit: the only place that prints.

namespace qm {
// Returns the process exit status.
int run(int argc, char** argv);
}  // namespace qm
