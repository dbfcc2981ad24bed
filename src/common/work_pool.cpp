#include "common/work_pool.h"

#include <system_error>

namespace qm {

class WorkPool::Task {
 public:
  explicit Task(std::function<void()> work) : work_(std::move(work)) {}

 private:
  friend class WorkPool;
  enum State { Pending, Running, Done };
  std::function<void()> work_;
  State state_ = Pending;  // guarded by the pool's mutex
};

WorkPool::WorkPool(unsigned threads) {
  try {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer workers than asked for: waiters run the rest.
  }
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (auto& thread : threads_) thread.join();
  // Without workers nothing else would run what is left.
  for (;;) {
    TaskHandle task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    wait(task);
  }
}

unsigned WorkPool::defaultThreads() {
  unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}

WorkPool::TaskHandle WorkPool::submit(std::function<void()> work) {
  auto task = std::make_shared<Task>(std::move(work));
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(task);
  }
  queued_.notify_one();
  return task;
}

bool WorkPool::claim(Task& task) {
  if (task.state_ != Task::Pending) return false;
  task.state_ = Task::Running;
  return true;
}

void WorkPool::finish(Task& task) {
  {
    std::lock_guard lock(mutex_);
    task.state_ = Task::Done;
    task.work_ = nullptr;  // what the work captured goes now
  }
  done_.notify_all();
}

void WorkPool::wait(const TaskHandle& task) {
  std::unique_lock lock(mutex_);
  if (claim(*task)) {
    lock.unlock();
    task->work_();
    finish(*task);
    return;
  }
  done_.wait(lock, [&] { return task->state_ == Task::Done; });
}

void WorkPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left
    TaskHandle task = std::move(queue_.front());
    queue_.pop_front();
    // A waiter may have run it already.
    if (!claim(*task)) continue;
    lock.unlock();
    task->work_();
    finish(*task);
    lock.lock();
  }
}

}  // namespace qm
