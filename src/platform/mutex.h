// Mutexes the thread-safety analysis knows (thread_annotations.h): libstdc++'s own carry no capability
// attribute, nor do its lock_guard and unique_lock. TMutex, TRecursiveMutex and TSharedMutex wrap the
// standard ones; TLockGuard and TUniqueLock hold any of them (or any other CAPABILITY type with
// lock/unlock) for a scope, TSharedLockGuard holds a TSharedMutex shared. A condition variable waits on a
// TUniqueLock through std::condition_variable_any.
//
// The wrappers keep the standard names (lock, unlock, try_lock), so std::scoped_lock and the condition
// variable can use them too; only the annotated guards below tell the analysis that the lock is held.
#pragma once

#include <mutex>
#include <shared_mutex>

#include "platform/thread_annotations.h"

namespace vx {

// A standard mutex type as a capability.
template <typename M>
class CAPABILITY("mutex") TStandardMutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  M m_;
};

using TMutex = TStandardMutex<std::mutex>;
// Re-entrant, as the critical sections it stands for. The analysis still treats a second acquisition in
// one function as a fault: code that relies on re-entry takes it in separate functions.
using TRecursiveMutex = TStandardMutex<std::recursive_mutex>;

class CAPABILITY("mutex") TSharedMutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { m_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { m_.unlock_shared(); }

 private:
  std::shared_mutex m_;
};

// Holds the lock from construction to destruction.
template <typename M>
class SCOPED_CAPABILITY TLockGuard {
 public:
  explicit TLockGuard(M& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~TLockGuard() RELEASE() { m_.unlock(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;

 private:
  M& m_;
};

// Holds a TSharedMutex shared from construction to destruction.
class SCOPED_CAPABILITY TSharedLockGuard {
 public:
  explicit TSharedLockGuard(TSharedMutex& m) ACQUIRE_SHARED(m) : m_(m) { m_.lock_shared(); }
  ~TSharedLockGuard() RELEASE() { m_.unlock_shared(); }
  TSharedLockGuard(const TSharedLockGuard&) = delete;
  TSharedLockGuard& operator=(const TSharedLockGuard&) = delete;

 private:
  TSharedMutex& m_;
};

// A lock guard that can be released and taken again within its scope (and by a condition variable's
// wait, which the analysis does not see: the lock is held again when the wait returns).
template <typename M>
class SCOPED_CAPABILITY TUniqueLock {
 public:
  explicit TUniqueLock(M& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~TUniqueLock() RELEASE() {
    if (held_) m_.unlock();
  }
  TUniqueLock(const TUniqueLock&) = delete;
  TUniqueLock& operator=(const TUniqueLock&) = delete;

  void lock() ACQUIRE() {
    m_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    held_ = false;
    m_.unlock();
  }

 private:
  M& m_;
  bool held_ = true;
};

}  // namespace vx
