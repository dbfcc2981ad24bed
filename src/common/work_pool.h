#pragma once
// A few worker threads taking tasks in the order they were submitted, shared
// by every lane of a launch so that the processors stay busy across lanes:
// lane B's blocks are encoded by whichever worker finishes lane A's last one.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qm {

class WorkPool {
 public:
  class Task;
  using TaskHandle = std::shared_ptr<Task>;

  // `threads` workers; 0 (or threads that cannot be had) leaves every task to
  // the thread that waits for it, so work is never lost.
  explicit WorkPool(unsigned threads);
  // Runs what is still queued, then joins the workers.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // `work` must not throw; it runs once, on a worker or in wait().
  TaskHandle submit(std::function<void()> work);
  // Returns once `task` has run. A task no worker has started yet runs here,
  // so a waiting thread works instead of idling.
  void wait(const TaskHandle& task);

  // One worker per available processor.
  static unsigned defaultThreads();

 private:
  void work();
  bool claim(Task& task);
  void finish(Task& task);

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable done_;
  std::deque<TaskHandle> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qm
