/*
 * Starts, runs and joins one thread; the destructor requests the end before it waits.
 */
#include "platform/thread.h"

namespace vx {

TThread::~TThread() {
  Terminate();
  WaitFor();
}

void TThread::Resume() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Execute(); });
}

void TThread::WaitFor() {
  // A thread cannot join itself, so a call from the body returns at once.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TThread::Execute() {
  if (body_) body_(*this);
}

}  // namespace vx
