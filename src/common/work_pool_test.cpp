#include "common/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace qm {
namespace {

// Every task runs exactly once, whoever runs it: workers, waiters, or the
// pool's end for tasks nobody waited for.
TEST(WorkPool, RunsEveryTaskOnce) {
  for (unsigned threads : {0u, 1u, 2u, 5u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::vector<std::atomic<int>> counts(200);
    {
      WorkPool pool(threads);
      std::vector<WorkPool::TaskHandle> tasks;
      for (auto& count : counts) tasks.push_back(pool.submit([&count] { count.fetch_add(1); }));
      // Wait for every other task, in reverse order: waiters take tasks out
      // of turn; the rest are left to the workers or the destructor.
      for (std::size_t i = tasks.size(); i-- > 0;)
        if (i % 2 == 0) {
          pool.wait(tasks[i]);
          EXPECT_EQ(counts[i].load(), 1);
        }
    }
    for (const auto& count : counts) EXPECT_EQ(count.load(), 1);
  }
}

}  // namespace
}  // namespace qm
