/* The preloaded side of the fault injector (see fault_injector.hpp): it
 * stands in front of fsync, fdatasync, ftruncate, write, the renames, links
 * and unlinks, and fails the calls that the control file's rules name. Plain C with no state, so that it loads into any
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
  if (length == 6 && strncmp(name, "EINVAL", 6) == 0) return EINVAL;
  if (length == 5 && strncmp(name, "EPERM", 5) == 0) return EPERM;
  if (length == 6 && strncmp(name, "EACCES", 6) == 0) return EACCES;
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

/* The rule of `line` (its `length` bytes) without its "after <N> " or
 * "at <N> " prefix: NULL when it has one and fewer than N calls failed so
 * far ("after"), or not exactly N ("at": it fails one call, the N+1th
 * failure, and no other). */
static const char* armed_rule(const char* line, size_t* length) {
  size_t prefix = 0;
  int exactly = 0;
  if (*length >= 6 && strncmp(line, "after ", 6) == 0) {
    prefix = 6;
  } else if (*length >= 3 && strncmp(line, "at ", 3) == 0) {
    prefix = 3;
    exactly = 1;
  } else {
    return line;
  }
  char* number_end = NULL;
  const long wanted = strtol(line + prefix, &number_end, 10);
  if (number_end == NULL || *number_end != ' ' || (size_t)(number_end + 1 - line) > *length) return NULL;
  const long failed = failures_so_far();
  if (exactly ? failed != wanted : failed < wanted) return NULL;
  *length -= (size_t)(number_end + 1 - line);
  return number_end + 1;
}

/* Whether some armed rule of `control` is for `call`. */
static int rule_for(const char* control, const char* call) {
  const size_t call_length = strlen(call);
  for (const char* line = control; *line != '\0';) {
    const char* next = strchr(line, '\n');
    size_t line_length = next != NULL ? (size_t)(next - line) : strlen(line);
    const char* rule = armed_rule(line, &line_length);
    if (rule != NULL && line_length > call_length && strncmp(rule, call, call_length) == 0 &&
        rule[call_length] == ' ') {
      return 1;
    }
    if (next == NULL) break;
    line = next + 1;
  }
  return 0;
}

/* The error a rule of `control` for `call` sets on a call whose path (or
 * either of its two paths) holds the rule's text, or 0 when none applies. */
static int matching_error(const char* control, const char* call, const char* path, const char* other_path) {
  const size_t call_length = strlen(call);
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
          if (strstr(path, wanted_text) != NULL || (other_path != NULL && strstr(other_path, wanted_text) != NULL)) {
            return error_number(error, (size_t)(second_space - error));
          }
        }
      }
    }
    if (end == NULL) break;
    next_line = end + 1;
  }
  return 0;
}

/* The error a rule for `call` sets on `fd`, or 0 when none applies. */
static int injected(const char* call, int fd) {
  char control[kControlSize];
  if (read_control(control) == 0) return 0;
  /* Only calls that some rule names cost a look at the descriptor. */
  if (!rule_for(control, call)) return 0;
  char link[64];
  char path[kPathSize];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, path, sizeof path - 1);
  if (length < 0) return 0;
  path[length] = '\0';
  return matching_error(control, call, path, NULL);
}

/* The path of `name` in the folder `dir_fd` (or the working folder) into `out`. */
static void path_of(int dir_fd, const char* name, char* out) {
  out[0] = '\0';
  if (name == NULL) return;
  if (name[0] == '/') {
    strncpy(out, name, kPathSize - 1);
    out[kPathSize - 1] = '\0';
    return;
  }
  char folder[kPathSize];
  ssize_t length = -1;
  if (dir_fd == AT_FDCWD) {
    length = getcwd(folder, sizeof folder) != NULL ? (ssize_t)strlen(folder) : -1;
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dir_fd);
    length = readlink(link, folder, sizeof folder - 1);
  }
  if (length < 0) length = 0;
  folder[length] = '\0';
  /* Cut short when too long: the rules' texts are short. */
  size_t used = strlen(folder);
  if (used > kPathSize / 2) used = kPathSize / 2;
  memcpy(out, folder, used);
  out[used++] = '/';
  size_t rest = strlen(name);
  if (rest > kPathSize - 1 - used) rest = kPathSize - 1 - used;
  memcpy(out + used, name, rest);
  out[used + rest] = '\0';
}

/* The error a rule for `call` sets on a call on the named files (the
 * second one may be absent), or 0 when none applies. */
static int injected_by_name(const char* call, int dir_fd, const char* name, int other_dir_fd, const char* other_name) {
  char control[kControlSize];
  if (read_control(control) == 0) return 0;
  if (!rule_for(control, call)) return 0;
  char path[kPathSize];
  char other_path[kPathSize];
  path_of(dir_fd, name, path);
  path_of(other_dir_fd, other_name, other_path);
  return matching_error(control, call, path, other_name != NULL ? other_path : NULL);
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

/* A rename with flags (an exchange, or no replacing) is a "renameat2"; one
 * without, by whichever call, a "rename". */
int renameat2(int old_dir, const char* old_name, int new_dir, const char* new_name, unsigned int flags) {
  int error = injected_by_name(flags != 0 ? "renameat2" : "rename", old_dir, old_name, new_dir, new_name);
  if (error != 0) {
    count_failure();
    errno = error;
    return -1;
  }
  return (int)syscall(SYS_renameat2, old_dir, old_name, new_dir, new_name, flags);
}

int renameat(int old_dir, const char* old_name, int new_dir, const char* new_name) {
  return renameat2(old_dir, old_name, new_dir, new_name, 0);
}

int rename(const char* old_name, const char* new_name) {
  return renameat2(AT_FDCWD, old_name, AT_FDCWD, new_name, 0);
}

/* A "link" rule fails a new hard link (by either of its names). */
int linkat(int old_dir, const char* old_name, int new_dir, const char* new_name, int flags) {
  int error = injected_by_name("link", old_dir, old_name, new_dir, new_name);
  if (error != 0) {
    count_failure();
    errno = error;
    return -1;
  }
  return (int)syscall(SYS_linkat, old_dir, old_name, new_dir, new_name, flags);
}

int link(const char* old_name, const char* new_name) { return linkat(AT_FDCWD, old_name, AT_FDCWD, new_name, 0); }

/* An "unlink" rule fails the removal of a name (a file's or a folder's). */
int unlinkat(int dir, const char* name, int flags) {
  int error = injected_by_name("unlink", dir, name, AT_FDCWD, NULL);
  if (error != 0) {
    count_failure();
    errno = error;
    return -1;
  }
  return (int)syscall(SYS_unlinkat, dir, name, flags);
}

int unlink(const char* name) { return unlinkat(AT_FDCWD, name, 0); }

int rmdir(const char* name) { return unlinkat(AT_FDCWD, name, AT_REMOVEDIR); }

int remove(const char* name) {
  int result = unlinkat(AT_FDCWD, name, 0);
  if (result != 0 && errno == EISDIR) result = unlinkat(AT_FDCWD, name, AT_REMOVEDIR);
  return result;
}
