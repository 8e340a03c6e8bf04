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
 *
 * There the service makes the file "<gate>.arrived.<pid>" and opens the FIFO
 * for reading, which blocks until the test opens it for writing (which lets
 * every service waiting there go at once, and any that comes later go
 * straight through). Every other process and call passes untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static int passed_gate = 0;

/* Whether this process runs as "<program> agent". */
static int is_agent_process(void) {
  char buf[4096];
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  size_t first = strlen(buf);
  if ((ssize_t)first + 1 >= n) return 0;
  return strcmp(buf + first + 1, "agent") == 0;
}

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
}

int flock(int fd, int operation) {
  static int (*real_flock)(int, int) = NULL;
  if (real_flock == NULL) real_flock = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
  const char* gate = getenv("QUORVANE_SERVICE_GATE");
  struct stat st;
  if (!passed_gate && gate != NULL && *gate != '\0' && gate_point_is("lock") && (operation & LOCK_EX) != 0 &&
      fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && is_agent_process()) {
    passed_gate = 1;
    int saved = errno;
    wait_at_gate(gate);
    errno = saved;
  }
  return real_flock(fd, operation);
}

/* The socket point: a path that names the service's socket file. */
static void gate_on_socket_path(const char* path) {
  const char* gate = getenv("QUORVANE_SERVICE_GATE");
  static const char suffix[] = "/agent.sock";
  size_t n = path != NULL ? strlen(path) : 0;
  if (passed_gate || gate == NULL || *gate == '\0' || !gate_point_is("socket") || n < sizeof suffix - 1 ||
      strcmp(path + n - (sizeof suffix - 1), suffix) != 0 || !is_agent_process()) {
    return;
  }
  passed_gate = 1;
  int saved = errno;
  wait_at_gate(gate);
  errno = saved;
}

int lstat(const char* path, struct stat* st) {
  static int (*real_lstat)(const char*, struct stat*) = NULL;
  if (real_lstat == NULL) real_lstat = (int (*)(const char*, struct stat*))dlsym(RTLD_NEXT, "lstat");
  gate_on_socket_path(path);
  return real_lstat(path, st);
}

int lstat64(const char* path, struct stat64* st) {
  static int (*real_lstat64)(const char*, struct stat64*) = NULL;
  if (real_lstat64 == NULL) real_lstat64 = (int (*)(const char*, struct stat64*))dlsym(RTLD_NEXT, "lstat64");
  gate_on_socket_path(path);
  return real_lstat64(path, st);
}
