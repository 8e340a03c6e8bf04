// Force-included into every ThreadSanitizer build (cmake/FastBuild.cmake).
// libstdc++ 12 times the waits of std::timed_mutex and friends with
// pthread_mutex_clocklock, which the matching ThreadSanitizer runtime does
// not intercept: a timed lock then looks like no lock at all ("unlock of an
// unlocked mutex") and what it guards like a data race. Without these
// macros libstdc++ falls back to pthread_mutex_timedlock, which the runtime
// does see.
#pragma once
#include <bits/c++config.h>
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK
