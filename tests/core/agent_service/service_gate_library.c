/* Holds a detached agent service (`quorvane agent`) at a gate, for tests of
 * what happens while a service starts: a test loads this library with
 * LD_PRELOAD and names a FIFO in QUORVANE_SERVICE_GATE. The gate is met once
 * per process, at the point QUORVANE_SERVICE_GATE_POINT names:
 *
 *   lock    (the default) the first exclusive flock() of a folder: right
 *           before the service takes the data folder's lock;
 *   socket  the first lstat() of a path ending in "/agent.sock": right
 *           before the service looks for a stale socket file and makes its
 *           socket.
 *   exec    close_range() in a child the service forked for its terminal,
 *           while the FIFO exists: the child still has every descriptor of
 *           the service (the folder's lock, the listening socket) and has
 *           not run its program yet. Children forked while there is no
 *           FIFO pass. The child holds back the hang-up of its terminal
 *           (SIGHUP, sent when the service's end closes it) while it waits,
 *           as a child that does not get to run for that long would, and
 *           takes it once let go.
 *   look    the first time the service opens the system's lock table
 *           (/proc/locks): right before it first looks at who holds the
 *           data folder.
 *   locked  right after the first exclusive flock() of a folder that took
 *           the lock: the process holds the data folder's lock.
 *   connect the first connect() to a path ending in "/agent.sock": right
 *           before the process asks the service something.
 *   reconnect the second connect() to such a path: right before the
 *           process asks the service again (after it looked once at who
 *           holds the folder, say).
 *
 * The gate holds processes run as "<program> agent", or as "<program> X"
 * where QUORVANE_SERVICE_GATE_COMMAND names X (such as "start"). When
 * QUORVANE_SERVICE_GATE_AHEAD_MS is set, the process's monotonic clock reads
 * that many milliseconds later once it has been let go, as if it had been
 * held that long; its timed waits on that clock (condition variables, timed
 * locks) still last as long as they were asked to.
 *
 * There the service makes the file "<gate>.arrived.<pid>" and opens the FIFO
 * for reading, which blocks until the test opens it for writing (which lets
 * every service waiting there go at once, and any that comes later go
 * straight through).
 *
 * A loaded machine's slow hand-over of the data folder, without any gate:
 * a "<program> start" process holds each folder lock it takes
 * QUORVANE_SLOW_HAND_OVER_HOLD_MS longer, and a "<program> agent" process
 * waits QUORVANE_SLOW_HAND_OVER_TAKE_MS before its first exclusive flock().
 *
 * A process that has QUORVANE_SERVICE_GATE_LOOKS set (any `quorvane`
 * command) makes the file "<gate>.looked.<pid>" the first time it opens the
 * system's lock table (/proc/locks): it has looked at who holds the folder.
 * Each of its looks adds one byte to "<gate>.looks.<pid>", so that a test
 * can tell a later look from the first.
 * When QUORVANE_SERVICE_GATE_NEXT_LOOK names a FIFO, a process that has
 * passed its gate is held again at its next opening of the system's lock
 * table, before the table is read: it makes "<that FIFO>.arrived.<pid>"
 * and waits there as at the gate, once. A test can so change who holds the
 * folder between the opening and the reading of one look.
 * Every other process and call passes untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/types.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

/* Read and written from any thread of the process (the service's threads
 * connect and read the clock too): atomic, as ThreadSanitizer builds ask. */
static int passed_gate_flag = 0;
static long long ahead_ns_value = 0; /* added to the monotonic clock once let go */
static int gate_passed(void) { return __atomic_load_n(&passed_gate_flag, __ATOMIC_SEQ_CST); }
static void pass_gate(void) { __atomic_store_n(&passed_gate_flag, 1, __ATOMIC_SEQ_CST); }

/* The real calls, looked up once when the library is loaded, before the
 * process has threads: the calls below then only read them. */
static int (*real_flock)(int, int) = NULL;
static int (*real_connect)(int, const struct sockaddr*, socklen_t) = NULL;
static int (*real_clock_gettime)(clockid_t, struct timespec*) = NULL;
static int (*real_cond_clockwait)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*) = NULL;
static int (*real_mutex_clocklock)(pthread_mutex_t*, clockid_t, const struct timespec*) = NULL;
static int (*real_lstat)(const char*, struct stat*) = NULL;
static int (*real_lstat64)(const char*, struct stat64*) = NULL;
static int (*real_close_range)(unsigned int, unsigned int, int) = NULL;
static FILE* (*real_fopen)(const char*, const char*) = NULL;
static FILE* (*real_fopen64)(const char*, const char*) = NULL;
__attribute__((constructor)) static void find_real_calls(void) {
  real_flock = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
  real_connect = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "connect");
  real_clock_gettime = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  real_cond_clockwait = (int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*))dlsym(
      RTLD_NEXT, "pthread_cond_clockwait");
  real_mutex_clocklock =
      (int (*)(pthread_mutex_t*, clockid_t, const struct timespec*))dlsym(RTLD_NEXT, "pthread_mutex_clocklock");
  real_lstat = (int (*)(const char*, struct stat*))dlsym(RTLD_NEXT, "lstat");
  real_lstat64 = (int (*)(const char*, struct stat64*))dlsym(RTLD_NEXT, "lstat64");
  real_close_range = (int (*)(unsigned int, unsigned int, int))dlsym(RTLD_NEXT, "close_range");
  real_fopen = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen");
  real_fopen64 = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen64");
}

/* Whether this process runs as "<program> <command>". */
static int runs_as(const char* command) {
  char buf[4096];
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  size_t first = strlen(buf);
  if ((ssize_t)first + 1 >= n) return 0;
  return strcmp(buf + first + 1, command) == 0;
}

/* Whether this process runs as "<program> agent" (or as the command
 * QUORVANE_SERVICE_GATE_COMMAND names). */
static int is_agent_process(void) {
  const char* command = getenv("QUORVANE_SERVICE_GATE_COMMAND");
  return runs_as(command == NULL || *command == '\0' ? "agent" : command);
}

/* Sleeps the milliseconds the variable `name` gives, if any. */
static void sleep_for_variable(const char* name) {
  const char* value = getenv(name);
  long ms = value != NULL ? atol(value) : 0;
  if (ms <= 0) return;
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

static int took_before = 0; /* an agent process's first exclusive flock() came */

/* Whether `point` is the gate's point. */
static int gate_point_is(const char* point) {
  const char* chosen = getenv("QUORVANE_SERVICE_GATE_POINT");
  if (chosen == NULL || *chosen == '\0') chosen = "lock";
  return strcmp(chosen, point) == 0;
}

static void wait_at_gate(const char* gate) {
  char mark[PATH_MAX];
  if (snprintf(mark, sizeof mark, "%s.arrived.%d", gate, (int)getpid()) < (int)sizeof mark) {
    int made = open(mark, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (made >= 0) close(made);
  }
  int fd;
  do {
    fd = open(gate, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) close(fd);
  const char* ahead = getenv("QUORVANE_SERVICE_GATE_AHEAD_MS");
  if (ahead != NULL && *ahead != '\0') __atomic_store_n(&ahead_ns_value, atoll(ahead) * 1000000LL, __ATOMIC_SEQ_CST);
}

int flock(int fd, int operation) {
  if (real_flock == NULL) real_flock = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
  const char* gate = getenv("QUORVANE_SERVICE_GATE");
  struct stat st;
  if (!gate_passed() && gate != NULL && *gate != '\0' && gate_point_is("lock") && (operation & LOCK_EX) != 0 &&
      fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && is_agent_process()) {
    pass_gate();
    int saved = errno;
    wait_at_gate(gate);
    errno = saved;
  }
  if ((operation & LOCK_EX) != 0 && !took_before && getenv("QUORVANE_SLOW_HAND_OVER_TAKE_MS") != NULL &&
      runs_as("agent")) {
    took_before = 1;
    int saved = errno;
    sleep_for_variable("QUORVANE_SLOW_HAND_OVER_TAKE_MS");
    errno = saved;
  }
  int taken = real_flock(fd, operation);
  if (taken == 0 && (operation & LOCK_EX) != 0 && getenv("QUORVANE_SLOW_HAND_OVER_HOLD_MS") != NULL &&
      runs_as("start")) {
    int saved = errno;
    sleep_for_variable("QUORVANE_SLOW_HAND_OVER_HOLD_MS");
    errno = saved;
  }
  if (taken == 0 && !gate_passed() && gate != NULL && *gate != '\0' && gate_point_is("locked") &&
      (operation & LOCK_EX) != 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && is_agent_process()) {
    pass_gate();
    int saved = errno;
    wait_at_gate(gate);
    errno = saved;
  }
  return taken;
}

static int service_connects = 0; /* connect() calls to the service's socket so far */

/* The connect and reconnect points: the process is about to ask the service. */
int connect(int fd, const struct sockaddr* address, socklen_t length) {
  if (real_connect == NULL) real_connect = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "connect");
  const char* gate = getenv("QUORVANE_SERVICE_GATE");
  static const char suffix[] = "/agent.sock";
  if (!gate_passed() && gate != NULL && *gate != '\0' && (gate_point_is("connect") || gate_point_is("reconnect")) &&
      address != NULL && address->sa_family == AF_UNIX) {
    const struct sockaddr_un* un = (const struct sockaddr_un*)address;
    size_t n = strnlen(un->sun_path, sizeof un->sun_path);
    if (n >= sizeof suffix - 1 && strncmp(un->sun_path + n - (sizeof suffix - 1), suffix, sizeof suffix - 1) == 0 &&
        is_agent_process() &&
        (gate_point_is("connect") || __atomic_add_fetch(&service_connects, 1, __ATOMIC_SEQ_CST) == 2)) {
      pass_gate();
      int saved = errno;
      wait_at_gate(gate);
      errno = saved;
    }
  }
  return real_connect(fd, address, length);
}

/* The monotonic clock, ahead by as long as the gate was to seem. */
int clock_gettime(clockid_t clock, struct timespec* now) {
  if (real_clock_gettime == NULL) {
    real_clock_gettime = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  }
  int r = real_clock_gettime(clock, now);
  const long long ahead_ns = __atomic_load_n(&ahead_ns_value, __ATOMIC_SEQ_CST);
  if (r == 0 && ahead_ns != 0 && (clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW || clock == CLOCK_BOOTTIME)) {
    long long ns = (long long)now->tv_nsec + ahead_ns % 1000000000LL;
    now->tv_sec += (time_t)(ahead_ns / 1000000000LL + ns / 1000000000LL);
    now->tv_nsec = (long)(ns % 1000000000LL);
  }
  return r;
}

/* A time of the monotonic clock as the process reads it (ahead), as the
 * system's clock reads it: the wait for it then lasts as long as asked. */
static struct timespec behind(clockid_t clock, const struct timespec* at) {
  struct timespec real = *at;
  const long long ahead_ns = __atomic_load_n(&ahead_ns_value, __ATOMIC_SEQ_CST);
  if (ahead_ns == 0 || (clock != CLOCK_MONOTONIC && clock != CLOCK_MONOTONIC_RAW && clock != CLOCK_BOOTTIME)) {
    return real;
  }
  long long ns = (long long)real.tv_nsec - ahead_ns % 1000000000LL;
  real.tv_sec -= (time_t)(ahead_ns / 1000000000LL);
  if (ns < 0) {
    ns += 1000000000LL;
    real.tv_sec -= 1;
  }
  real.tv_nsec = (long)ns;
  return real;
}

int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock, const struct timespec* at) {
  if (real_cond_clockwait == NULL) {
    real_cond_clockwait = (int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*))dlsym(
        RTLD_NEXT, "pthread_cond_clockwait");
  }
  const struct timespec real = behind(clock, at);
  return real_cond_clockwait(cond, mutex, clock, &real);
}

int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const struct timespec* at) {
  if (real_mutex_clocklock == NULL) {
    real_mutex_clocklock =
        (int (*)(pthread_mutex_t*, clockid_t, const struct timespec*))dlsym(RTLD_NEXT, "pthread_mutex_clocklock");
  }
  const struct timespec real = behind(clock, at);
  return real_mutex_clocklock(mutex, clock, &real);
}

/* The socket point: a path that names the service's socket file. */
static void gate_on_socket_path(const char* path) {
  const char* gate = getenv("QUORVANE_SERVICE_GATE");
  static const char suffix[] = "/agent.sock";
  size_t n = path != NULL ? strlen(path) : 0;
  if (gate_passed() || gate == NULL || *gate == '\0' || !gate_point_is("socket") || n < sizeof suffix - 1 ||
      strcmp(path + n - (sizeof suffix - 1), suffix) != 0 || !is_agent_process()) {
    return;
  }
  pass_gate();
  int saved = errno;
  wait_at_gate(gate);
  errno = saved;
}

int lstat(const char* path, struct stat* st) {
  if (real_lstat == NULL) real_lstat = (int (*)(const char*, struct stat*))dlsym(RTLD_NEXT, "lstat");
  gate_on_socket_path(path);
  return real_lstat(path, st);
}

int lstat64(const char* path, struct stat64* st) {
  if (real_lstat64 == NULL) real_lstat64 = (int (*)(const char*, struct stat64*))dlsym(RTLD_NEXT, "lstat64");
  gate_on_socket_path(path);
  return real_lstat64(path, st);
}

/* The exec point: a forked child of the service, right before it closes the
 * descriptors it has of the service. */
int close_range(unsigned int first, unsigned int last, int flags) {
  if (real_close_range == NULL) {
    real_close_range = (int (*)(unsigned int, unsigned int, int))dlsym(RTLD_NEXT, "close_range");
  }
  const char* gate = getenv("QUORVANE_SERVICE_GATE");
  struct stat st;
  if (!gate_passed() && gate != NULL && *gate != '\0' && gate_point_is("exec") && stat(gate, &st) == 0 &&
      S_ISFIFO(st.st_mode) && is_agent_process()) {
    pass_gate();
    int saved = errno;
    sigset_t hangup, before;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    sigprocmask(SIG_BLOCK, &hangup, &before);
    wait_at_gate(gate);
    sigprocmask(SIG_SETMASK, &before, NULL);
    errno = saved;
  }
  return real_close_range(first, last, flags);
}

static int looked = 0;
static int held_at_next_look = 0;

static void mark_look(const char* path) {
  const char* gate = getenv("QUORVANE_SERVICE_GATE");
  const char* next_look = getenv("QUORVANE_SERVICE_GATE_NEXT_LOOK");
  if (gate_passed() && next_look != NULL && *next_look != '\0' && path != NULL && strcmp(path, "/proc/locks") == 0 &&
      !__atomic_exchange_n(&held_at_next_look, 1, __ATOMIC_SEQ_CST) && is_agent_process()) {
    int saved = errno;
    wait_at_gate(next_look);
    errno = saved;
  }
  if (!gate_passed() && gate != NULL && *gate != '\0' && path != NULL && strcmp(path, "/proc/locks") == 0 &&
      gate_point_is("look") && is_agent_process()) {
    pass_gate();
    int saved = errno;
    wait_at_gate(gate);
    errno = saved;
  }
  const char* looks = getenv("QUORVANE_SERVICE_GATE_LOOKS");
  if (gate == NULL || *gate == '\0' || looks == NULL || *looks == '\0' || path == NULL ||
      strcmp(path, "/proc/locks") != 0) {
    return;
  }
  int saved = errno;
  char mark[PATH_MAX];
  if (snprintf(mark, sizeof mark, "%s.looks.%d", gate, (int)getpid()) < (int)sizeof mark) {
    int counted = open(mark, O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
    if (counted >= 0) {
      ssize_t ignored = write(counted, "l", 1);
      (void)ignored;
      close(counted);
    }
  }
  if (looked) {
    errno = saved;
    return;
  }
  looked = 1;
  if (snprintf(mark, sizeof mark, "%s.looked.%d", gate, (int)getpid()) < (int)sizeof mark) {
    int made = open(mark, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (made >= 0) close(made);
  }
  errno = saved;
}

FILE* fopen(const char* path, const char* mode) {
  if (real_fopen == NULL) real_fopen = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen");
  mark_look(path);
  return real_fopen(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  if (real_fopen64 == NULL) real_fopen64 = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen64");
  mark_look(path);
  return real_fopen64(path, mode);
}
