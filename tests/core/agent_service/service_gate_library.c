/* Holds a detached agent service (`quorvane agent`) at a gate right before it
 * takes the data folder's lock, for tests of what happens when several
 * services start at once: a test loads this library with LD_PRELOAD and names
 * a FIFO in QUORVANE_SERVICE_GATE. The first exclusive flock() of a folder in
 * an "agent" process then makes the file "<gate>.arrived.<pid>" and opens the
 * FIFO for reading, which blocks until the test opens it for writing (which
 * lets every service waiting there go at once, and any that comes later go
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
  if (!passed_gate && gate != NULL && *gate != '\0' && (operation & LOCK_EX) != 0 && fstat(fd, &st) == 0 &&
      S_ISDIR(st.st_mode) && is_agent_process()) {
    passed_gate = 1;
    int saved = errno;
    wait_at_gate(gate);
    errno = saved;
  }
  return real_flock(fd, operation);
}
