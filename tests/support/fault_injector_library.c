/* The preloaded side of the fault injector (see fault_injector.hpp): it
 * stands in front of fsync, fdatasync, ftruncate and write and fails the
 * calls that the control file's rules name. Plain C with no state, so that it loads into any
 * program and is safe on every thread. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { kControlSize = 4096, kPathSize = 4096 };

/* Reads the control file into `out` (nul-terminated); 0 when there is none. */
static size_t read_control(char* out) {
  const char* name = getenv("QUORVANE_FAULTS");
  if (name == NULL || name[0] == '\0') return 0;
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t size = 0;
  for (;;) {
    ssize_t n = read(fd, out + size, kControlSize - 1 - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += (size_t)n;
    if (size == kControlSize - 1) break;
  }
  close(fd);
  out[size] = '\0';
  return size;
}

static int error_number(const char* name, size_t length) {
  if (length == 3 && strncmp(name, "EIO", 3) == 0) return EIO;
  if (length == 6 && strncmp(name, "ENOSPC", 6) == 0) return ENOSPC;
  if (length == 5 && strncmp(name, "EROFS", 5) == 0) return EROFS;
  return EIO;
}

static void count_failure(void) {
  const char* name = getenv("QUORVANE_FAULTS_COUNT");
  if (name == NULL || name[0] == '\0') return;
  int fd = open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  /* The raw system call: this library's own write would come back here. */
  (void)syscall(SYS_write, fd, "x", (size_t)1);
  close(fd);
}

/* How many calls failed so far (the count file's size). */
static long failures_so_far(void) {
  const char* name = getenv("QUORVANE_FAULTS_COUNT");
  struct stat st;
  if (name == NULL || name[0] == '\0' || stat(name, &st) != 0) return 0;
  return (long)st.st_size;
}

/* The rule of `line` (its `length` bytes) without its "after <N> " prefix:
 * NULL when it has one and fewer than N calls failed so far. */
static const char* armed_rule(const char* line, size_t* length) {
  if (*length < 6 || strncmp(line, "after ", 6) != 0) return line;
  char* number_end = NULL;
  const long wanted = strtol(line + 6, &number_end, 10);
  if (number_end == NULL || *number_end != ' ' || (size_t)(number_end + 1 - line) > *length) return NULL;
  if (failures_so_far() < wanted) return NULL;
  *length -= (size_t)(number_end + 1 - line);
  return number_end + 1;
}

/* The error a rule for `call` sets on `fd`, or 0 when none applies. */
static int injected(const char* call, int fd) {
  char control[kControlSize];
  if (read_control(control) == 0) return 0;
  const size_t call_length = strlen(call);
  /* Only calls that some rule names cost a look at the descriptor. */
  int wanted = 0;
  for (const char* line = control; *line != '\0';) {
    const char* next = strchr(line, '\n');
    size_t line_length = next != NULL ? (size_t)(next - line) : strlen(line);
    const char* rule = armed_rule(line, &line_length);
    if (rule != NULL && strncmp(rule, call, call_length) == 0 && rule[call_length] == ' ') wanted = 1;
    if (next == NULL) break;
    line = next + 1;
  }
  if (!wanted) return 0;
  char link[64];
  char path[kPathSize];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, path, sizeof path - 1);
  if (length < 0) return 0;
  path[length] = '\0';
  for (const char* next_line = control; *next_line != '\0';) {
    const char* end = strchr(next_line, '\n');
    size_t line_length = end != NULL ? (size_t)(end - next_line) : strlen(next_line);
    const char* line = armed_rule(next_line, &line_length);
    if (line == NULL) {
      if (end == NULL) break;
      next_line = end + 1;
      continue;
    }
    const char* first_space = memchr(line, ' ', line_length);
    if (first_space != NULL && (size_t)(first_space - line) == call_length && strncmp(line, call, call_length) == 0) {
      const char* error = first_space + 1;
      const char* second_space = memchr(error, ' ', line_length - (size_t)(error - line));
      if (second_space != NULL) {
        const char* text = second_space + 1;
        size_t text_length = line_length - (size_t)(text - line);
        char wanted_text[kPathSize];
        if (text_length > 0 && text_length < sizeof wanted_text) {
          memcpy(wanted_text, text, text_length);
          wanted_text[text_length] = '\0';
          if (strstr(path, wanted_text) != NULL) return error_number(error, (size_t)(second_space - error));
        }
      }
    }
    if (end == NULL) break;
    next_line = end + 1;
  }
  return 0;
}

static int is_folder(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

int fsync(int fd) {
  int error = injected(is_folder(fd) ? "dirsync" : "fsync", fd);
  if (error != 0) {
    count_failure();
    errno = error;
    return -1;
  }
  return (int)syscall(SYS_fsync, fd);
}

int fdatasync(int fd) {
  int error = injected("fdatasync", fd);
  if (error != 0) {
    count_failure();
    errno = error;
    return -1;
  }
  return (int)syscall(SYS_fdatasync, fd);
}

int ftruncate(int fd, off_t length) {
  int error = injected("ftruncate", fd);
  if (error != 0) {
    count_failure();
    errno = error;
    return -1;
  }
  return (int)syscall(SYS_ftruncate, fd, length);
}

ssize_t write(int fd, const void* data, size_t size) {
  /* Standard output and error are never failed: the child's answers. */
  if (fd > 2) {
    int error = injected("write", fd);
    if (error != 0) {
      count_failure();
      errno = error;
      return -1;
    }
  }
  return (ssize_t)syscall(SYS_write, fd, data, size);
}
