#pragma once
// Lock rules the compiler checks: Clang's thread-safety analysis
// (-Wthread-safety, run by the tests' clang pass) reads these marks and
// refuses, at build time, a read or write of a guarded member, or a call of a
// function that needs a lock, on a path that does not hold the lock. GCC, which
// builds the program, has no such analysis: there every mark is empty.
//
//   class ZUZA_CAPABILITY("mutex") Mutex { ... };   a lock
//   class ZUZA_SCOPED_CAPABILITY Guard { ... };     a guard that holds one
//   int count_ ZUZA_GUARDED_BY(mutex_);              read and written under it
//   void Touch() ZUZA_REQUIRES(mutex_);              called with it held
//   void Check() ZUZA_ASSERT_CAPABILITY(mutex_);     held once it returns
//
// The analysis sees one function at a time. Where a lock is held by a path it
// cannot follow (a task run on the lock's thread, a callback of its holder), an
// assertion that checks the rule at run time and carries
// ZUZA_ASSERT_CAPABILITY says so; ZUZA_NO_THREAD_SAFETY_ANALYSIS is kept for
// code that breaks the pairing on purpose (a test of the lock itself).

#if defined(__clang__)
#define ZUZA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZUZA_THREAD_ANNOTATION(x)
#endif

#define ZUZA_CAPABILITY(name) ZUZA_THREAD_ANNOTATION(capability(name))
#define ZUZA_SCOPED_CAPABILITY ZUZA_THREAD_ANNOTATION(scoped_lockable)
#define ZUZA_GUARDED_BY(lock) ZUZA_THREAD_ANNOTATION(guarded_by(lock))
#define ZUZA_PT_GUARDED_BY(lock) ZUZA_THREAD_ANNOTATION(pt_guarded_by(lock))
#define ZUZA_REQUIRES(...) ZUZA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZUZA_ACQUIRE(...) ZUZA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZUZA_RELEASE(...) ZUZA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZUZA_EXCLUDES(...) ZUZA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ZUZA_ASSERT_CAPABILITY(...) ZUZA_THREAD_ANNOTATION(assert_capability(__VA_ARGS__))
#define ZUZA_NO_THREAD_SAFETY_ANALYSIS ZUZA_THREAD_ANNOTATION(no_thread_safety_analysis)
