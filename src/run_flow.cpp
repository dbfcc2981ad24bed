#include "run_flow.h"
// FIXME: placeholder until the run flow lands.
namespace qm {
int run(int, char**) { return 1; }
}  // namespace qm
