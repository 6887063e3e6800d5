// A thread created suspended: set its parameters, then Resume. Terminate asks
// the body to end (it polls Terminated); WaitFor joins it. The destructor
// terminates and joins, so a TThread never outlives its owner.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace vx {

class TThread {
 public:
  TThread() = default;
  explicit TThread(std::function<void(TThread&)> body) : body_(std::move(body)) {}
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Resume();  // starts the thread once
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  void WaitFor();  // joins; safe to call twice or when never started
  bool Started() const { return thread_.joinable(); }

 protected:
  virtual void Execute();  // runs body_ by default

 private:
  std::function<void(TThread&)> body_;
  std::atomic<bool> terminated_{false};
  std::thread thread_;
};

}  // namespace vx
