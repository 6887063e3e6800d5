// Clang's thread-safety attributes under short names, so that lock contracts are checked by the compiler
// (-Wthread-safety, switched on for every Clang build). Under other compilers they expand to nothing.
//
// CAPABILITY marks a lock type, SCOPED_CAPABILITY a type whose objects hold one for a scope. Members a
// lock guards are GUARDED_BY(lock) (PT_GUARDED_BY for what a pointer member points at); a function that
// expects a lock held is REQUIRES(lock), one that takes it itself EXCLUDES(lock). NO_THREAD_SAFETY_ANALYSIS
// switches the check off for one function, where the lock is taken in a way the analysis cannot follow;
// each use says why.
#pragma once

#if defined(__clang__)
#define VX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VX_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VX_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VX_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) VX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) VX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) VX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VX_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) VX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VX_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) VX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VX_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) VX_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) VX_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) VX_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS VX_THREAD_ANNOTATION(no_thread_safety_analysis)
