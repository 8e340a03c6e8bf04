#include "base/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/date.hpp"
#include "base/random.hpp"

namespace quorvane::files {

namespace fs = std::filesystem;

namespace {

Status errno_status(const std::string& what, int err) {
  return Status::error(what + ": " + std::strerror(err));
}

fs::path resolve_link(const fs::path& path) {
  fs::path current = path;
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec))) return current;
    fs::path target = fs::read_symlink(current, ec);
    if (ec) return current;
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return current;
}

bool write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

std::atomic<bool> g_observed{false};
std::mutex g_observer_mu;
std::function<void(int)> g_observer;  // guarded by g_observer_mu

void observe_sync(int fd) {
  if (!g_observed.load(std::memory_order_acquire)) return;
  std::lock_guard lock(g_observer_mu);
  if (g_observer) g_observer(fd);
}

}  // namespace

int data_sync(int fd) {
  observe_sync(fd);
  return ::fdatasync(fd);
}

int full_sync(int fd) {
  observe_sync(fd);
  return ::fsync(fd);
}

void set_sync_observer(std::function<void(int fd)> observer) {
  std::lock_guard lock(g_observer_mu);
  g_observed.store(static_cast<bool>(observer), std::memory_order_release);
  g_observer = std::move(observer);
}

Status sync_directory(const fs::path& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return errno_status("cannot open the folder " + dir.string(), errno);
  if (full_sync(dfd) != 0) {
    int err = errno;
    ::close(dfd);
    return errno_status("cannot sync the folder " + dir.string(), err);
  }
  ::close(dfd);
  return Status::ok();
}

Status remove_durably(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return Status::ok();
    return errno_status("cannot remove " + path.string(), errno);
  }
  return sync_directory(path.parent_path().empty() ? fs::path(".") : path.parent_path());
}

namespace {

/// A folder descriptor for one write: the caller's (left open) or one
/// opened here (closed at the end).
class WriteFolder {
 public:
  WriteFolder(int held, const fs::path& dir)
      : fd_(held >= 0 ? held : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), owned_(held < 0) {}
  ~WriteFolder() {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }
  WriteFolder(const WriteFolder&) = delete;
  WriteFolder& operator=(const WriteFolder&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

/// A new name for a temporary file of `name`: ".<name>.tmp-" and six
/// letters or digits.
std::string temporary_name(const std::string& name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string tmp_name = "." + name + ".tmp-";
  for (int i = 0; i < 6; ++i) tmp_name += kLetters[random::uniform(sizeof kLetters - 1)];
  return tmp_name;
}

/// Creates a new temporary file for `name` in the folder `dir_fd` (see
/// `temporary_name`, mode 0600); its name in `tmp_name`. -1 with errno set
/// when none could be made.
int create_temporary(int dir_fd, const std::string& name, std::string& tmp_name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp_name = temporary_name(name);
    int fd = ::openat(dir_fd, tmp_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

/// Keeps the file `name` (whose status is `old`) of the folder `dir_fd`
/// under a new temporary name, `kept`, where names cannot be exchanged: a
/// second link to it, or else (a file system without links) a synced copy
/// of its bytes and mode, or of the link it is. An error, and nothing left
/// behind, when neither could be made.
Status keep_old_file(int dir_fd, const std::string& name, const struct stat& old, std::string& kept) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    kept = temporary_name(name);
    if (::linkat(dir_fd, name.c_str(), dir_fd, kept.c_str(), 0) == 0) return Status::ok();
    if (errno != EEXIST) break;
  }
  // No second link: a copy.
  if (S_ISLNK(old.st_mode)) {
    std::string target(static_cast<std::size_t>(old.st_size > 0 ? old.st_size : 4096) + 1, '\0');
    ssize_t n = ::readlinkat(dir_fd, name.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
      kept.clear();
      return errno_status("cannot keep the old " + name, n < 0 ? errno : ENAMETOOLONG);
    }
    target.resize(static_cast<std::size_t>(n));
    for (int attempt = 0; attempt < 100; ++attempt) {
      kept = temporary_name(name);
      if (::symlinkat(target.c_str(), dir_fd, kept.c_str()) == 0) return Status::ok();
      if (errno != EEXIST) break;
    }
    const int err = errno;
    kept.clear();
    return errno_status("cannot keep the old " + name, err);
  }
  int in = ::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) {
    kept.clear();
    return errno_status("cannot keep the old " + name, errno);
  }
  int out = create_temporary(dir_fd, name, kept);
  if (out < 0) {
    int err = errno;
    ::close(in);
    kept.clear();
    return errno_status("cannot keep the old " + name, err);
  }
  bool copied = true;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      copied = false;
      break;
    }
    if (n == 0) break;
    if (!write_all(out, std::string_view(buf, static_cast<std::size_t>(n)))) {
      copied = false;
      break;
    }
  }
  int err = errno;
  ::close(in);
  if (copied && ::fchmod(out, old.st_mode & 07777) != 0) copied = false;
  if (copied && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    if (::fchown(out, old.st_uid, old.st_gid) != 0) errno = 0;
  }
  if (copied && full_sync(out) != 0) copied = false;
  if (!copied) err = errno;
  if (::close(out) != 0 && copied) {
    copied = false;
    err = errno;
  }
  if (copied) return Status::ok();
  ::unlinkat(dir_fd, kept.c_str(), 0);
  kept.clear();
  return errno_status("cannot keep a copy of the old " + name, err);
}

}  // namespace

Status write_atomically(const fs::path& input, std::string_view data, WriteOptions options) {
  // A name that is a link in the caller's folder is followed by its path, as
  // without a folder: its target may be anywhere.
  struct stat named {};
  const bool in_held_folder =
      options.folder >= 0 &&
      !(options.follow_symlink && ::fstatat(options.folder, input.filename().c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(named.st_mode));
  if (options.new_file_stays != nullptr) *options.new_file_stays = false;
  const fs::path path = !in_held_folder && options.follow_symlink ? resolve_link(input) : input;
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const std::string name = path.filename().string();
  // Every step below works in this one folder, by name: a folder moved
  // meanwhile takes the write whole, and its sync is that folder's.
  WriteFolder folder(in_held_folder ? options.folder : -1, dir);
  if (folder.fd() < 0) return errno_status("cannot create a temporary file in " + dir.string(), errno);

  mode_t mode = options.new_file_mode;
  bool have_owner = false;
  struct stat existing {};
  if (options.keep_existing_mode && ::fstatat(folder.fd(), name.c_str(), &existing, 0) == 0 &&
      S_ISREG(existing.st_mode)) {
    mode = existing.st_mode & 07777;
    have_owner = true;
  }
  struct stat old {};
  const bool old_there = ::fstatat(folder.fd(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;

  std::string tmp;
  // Created 0600; the final mode is set before the rename, so the target
  // name never shows other bytes or a wider mode.
  int fd = create_temporary(folder.fd(), name, tmp);
  if (fd < 0) return errno_status("cannot create a temporary file in " + dir.string(), errno);
  auto fail = [&](const std::string& what) {
    int err = errno;
    ::close(fd);
    ::unlinkat(folder.fd(), tmp.c_str(), 0);
    return errno_status(what, err);
  };
  if (!write_all(fd, data)) return fail("cannot write " + path.string());
  if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of " + path.string());
  if (have_owner && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
    // Keeping the owner needs privileges; without them the file becomes ours.
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) errno = 0;
  }
  if (full_sync(fd) != 0) return fail("cannot sync " + path.string());
  if (::close(fd) != 0) {
    int err = errno;
    ::unlinkat(folder.fd(), tmp.c_str(), 0);
    return errno_status("cannot close " + path.string(), err);
  }
  // The old file is kept at hand under a temporary name until the new name
  // is durable, so that it can be put back: exchanged with the new one, or,
  // on a file system that cannot exchange names, linked (or else copied)
  // there before the new one takes the name. A folder at the name is left
  // to the rename, which refuses it.
  std::string kept;
  bool exchanged = false;
  if (old_there && !S_ISDIR(old.st_mode)) {
    exchanged = ::renameat2(folder.fd(), tmp.c_str(), folder.fd(), name.c_str(), RENAME_EXCHANGE) == 0;
    if (exchanged) {
      kept = tmp;
    } else if (errno == EINVAL) {
      if (Status held = keep_old_file(folder.fd(), name, old, kept); !held) {
        ::unlinkat(folder.fd(), tmp.c_str(), 0);
        return Status::error("cannot replace " + path.string() + ": " + held.message());
      }
    } else if (errno != ENOENT) {  // gone meanwhile: nothing to keep
      int err = errno;
      ::unlinkat(folder.fd(), tmp.c_str(), 0);
      return errno_status("cannot replace " + path.string(), err);
    }
  }
  if (!exchanged && ::renameat(folder.fd(), tmp.c_str(), folder.fd(), name.c_str()) != 0) {
    int err = errno;
    ::unlinkat(folder.fd(), tmp.c_str(), 0);
    if (!kept.empty()) ::unlinkat(folder.fd(), kept.c_str(), 0);
    return errno_status("cannot replace " + path.string(), err);
  }
  if (full_sync(folder.fd()) == 0) {
    if (!kept.empty()) ::unlinkat(folder.fd(), kept.c_str(), 0);  // the old file
    return Status::ok();
  }
  const Status unsynced = errno_status("cannot sync the folder " + dir.string(), errno);
  if (!options.undo_unsynced) {
    if (!kept.empty()) ::unlinkat(folder.fd(), kept.c_str(), 0);
    if (options.new_file_stays != nullptr) *options.new_file_stays = true;
    return unsynced;
  }
  // The new name may not survive a power cut, so the write failed: what was
  // there before is put back (a file that was not there goes again), and
  // synced as far as the folder allows, before the failure is answered. A
  // put-back that fails is tried again: what is left at the name must not
  // be what was refused.
  int put_back_error = 0;
  const bool put_back = retry_put_back([&] {
    const bool done = !kept.empty() ? ::renameat(folder.fd(), kept.c_str(), folder.fd(), name.c_str()) == 0
                                    : ::unlinkat(folder.fd(), name.c_str(), 0) == 0 || errno == ENOENT;
    if (!done) put_back_error = errno;
    return done;
  });
  if (!put_back) {
    if (!kept.empty()) ::unlinkat(folder.fd(), kept.c_str(), 0);
    if (options.new_file_stays != nullptr) *options.new_file_stays = true;
    return Status::error(unsynced.message() + "; the new " + name + " stays in place (" +
                         std::strerror(put_back_error) + ")");
  }
  (void)full_sync(folder.fd());
  return unsynced;
}

Status remove_atomically(const fs::path& path, int folder_fd, bool* gone) {
  if (gone != nullptr) *gone = false;
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const std::string name = path.filename().string();
  WriteFolder folder(folder_fd, dir);
  if (folder.fd() < 0) return errno_status("cannot open the folder " + dir.string(), errno);
  // The file goes to a temporary name first: it stays at hand until the
  // folder's sync has made the removal durable.
  std::string kept;
  bool moved = false;
  for (int attempt = 0; attempt < 100 && !moved; ++attempt) {
    kept = temporary_name(name);
    struct stat st {};
    if (::fstatat(folder.fd(), kept.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (::renameat(folder.fd(), name.c_str(), folder.fd(), kept.c_str()) != 0) {
      if (errno == ENOENT) {
        if (gone != nullptr) *gone = true;
        return Status::ok();
      }
      return errno_status("cannot remove " + path.string(), errno);
    }
    moved = true;
  }
  if (!moved) return errno_status("cannot remove " + path.string(), EEXIST);
  if (full_sync(folder.fd()) == 0) {
    ::unlinkat(folder.fd(), kept.c_str(), 0);
    if (gone != nullptr) *gone = true;
    return Status::ok();
  }
  const Status unsynced = errno_status("cannot sync the folder " + dir.string(), errno);
  int put_back_error = 0;
  const bool put_back = retry_put_back([&] {
    const bool done = ::renameat(folder.fd(), kept.c_str(), folder.fd(), name.c_str()) == 0;
    if (!done) put_back_error = errno;
    return done;
  });
  if (!put_back) {
    ::unlinkat(folder.fd(), kept.c_str(), 0);
    if (gone != nullptr) *gone = true;
    return Status::error(unsynced.message() + "; " + name + " stays removed (" + std::strerror(put_back_error) + ")");
  }
  (void)full_sync(folder.fd());
  return unsynced;
}

Result<bool> write_new(const fs::path& path, std::string_view data, mode_t mode) {
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::string tmpl = (dir / ("." + path.filename().string() + ".new-XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return Result<bool>::error(errno_status("cannot create a temporary file in " + dir.string(), errno).message());
  auto fail = [&](const std::string& what, int err) {
    ::unlink(tmpl.c_str());
    return Result<bool>::error(errno_status(what, err).message());
  };
  if (!write_all(fd, data) || ::fchmod(fd, mode) != 0 || full_sync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail("cannot write " + path.string(), err);
  }
  if (::close(fd) != 0) return fail("cannot close " + path.string(), errno);
  // link() refuses an existing name, so of two writers exactly one places its file.
  if (::link(tmpl.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    if (err == EEXIST) return false;
    return Result<bool>::error(errno_status("cannot create " + path.string(), err).message());
  }
  ::unlink(tmpl.c_str());
  if (Status synced = sync_directory(dir); !synced) return Result<bool>::error(synced.message());
  return true;
}

Result<std::string> read(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Result<std::string>::error("cannot open " + path.string() + ": " + std::strerror(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Result<std::string>::error("cannot read " + path.string() + ": " + std::strerror(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::string> read_if_exists(const fs::path& path) {
  auto r = read(path);
  if (!r) return std::nullopt;
  return std::move(r.value());
}

std::optional<std::string> read_if_exists(const fs::path& path, bool& keep_first) {
  auto r = read(path);
  if (r) return std::move(r.value());
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) keep_first = true;
  return std::nullopt;
}

Status ensure_directory(const fs::path& path, mode_t mode) {
  std::error_code ec;
  if (!path.parent_path().empty() && !fs::exists(path.parent_path(), ec)) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Status::error("cannot create " + path.parent_path().string() + ": " + ec.message());
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return errno_status("cannot create " + path.string(), errno);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno_status("cannot inspect " + path.string(), errno);
  if (!S_ISDIR(st.st_mode)) return Status::error(path.string() + " is not a folder");
  if ((st.st_mode & 07777) != mode && st.st_uid == ::geteuid()) {
    if (::chmod(path.c_str(), mode) != 0) return errno_status("cannot set the mode of " + path.string(), errno);
  }
  return Status::ok();
}

Status make_directory(const fs::path& path, mode_t mode) {
  std::error_code ec;
  if (!path.parent_path().empty() && !fs::exists(path.parent_path(), ec)) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Status::error("cannot create " + path.parent_path().string() + ": " + ec.message());
  }
  if (::mkdir(path.c_str(), mode) == 0) {
    // Made here: the mode is exactly `mode`, whatever the umask took away.
    if (::chmod(path.c_str(), mode) != 0) return errno_status("cannot set the mode of " + path.string(), errno);
    return Status::ok();
  }
  if (errno != EEXIST) return errno_status("cannot create " + path.string(), errno);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno_status("cannot inspect " + path.string(), errno);
  if (!S_ISDIR(st.st_mode)) return Status::error(path.string() + " is not a folder");
  return Status::ok();
}

Result<fs::path> keep_corrupt_copy(const fs::path& path) {
  auto bytes = read(path);
  // A regular file this process may not read keeps its bytes under a second
  // name instead (a hard link, which needs neither a read nor room).
  struct stat st {};
  const bool link_instead = !bytes && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (!bytes && !link_instead) return Result<fs::path>::error(bytes.error());
  // Two copies made within one millisecond (of one file, or by two
  // processes) must not replace each other: the copy takes the first free
  // name from the current millisecond on, and an existing name is never
  // written over (the new file is linked into place).
  const std::int64_t now = Date::now().unix_ms();
  constexpr int kTries = 1000;
  for (std::int64_t ms = now; ms < now + kTries; ++ms) {
    fs::path copy = path;
    copy += ".corrupt-" + std::to_string(ms);
    if (link_instead) {
      if (::link(path.c_str(), copy.c_str()) != 0) {
        const int err = errno;
        if (err == EEXIST) continue;
        const std::string what = "cannot keep " + path.string() + " (" + bytes.error() + ")";
        return Result<fs::path>::error(errno_status(what, err).message());
      }
      fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
      if (Status synced = sync_directory(dir); !synced) return Result<fs::path>::error(synced.message());
      return copy;
    }
    Result<bool> made = write_new(copy, *bytes, 0600);
    if (!made) return Result<fs::path>::error(made.error());
    if (made.value()) return copy;
  }
  return Result<fs::path>::error("no free name for a copy of " + path.string());
}

Status keep_before_replacing(const fs::path& path) {
  Result<fs::path> kept = keep_corrupt_copy(path);
  if (kept) return Status::ok();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return Status::ok();
  return Status::error("cannot keep a copy of the unreadable " + path.filename().string() + ": " + kept.error());
}

Status replace_keeping_unreadable(const fs::path& path, std::string_view data, bool& keep_first,
                                  WriteOptions options) {
  if (keep_first) {
    if (Status kept = keep_before_replacing(path); !kept) return kept;
    keep_first = false;
  }
  return write_atomically(path, data, options);
}

bool is_temporary_name(std::string_view name) {
  // "." + target name + ".tmp-" or ".new-" + the six characters of mkstemp.
  constexpr std::size_t kSuffix = 6;
  constexpr std::size_t kMarker = 5;
  if (name.size() < 1 + 1 + kMarker + kSuffix || name.front() != '.') return false;
  std::string_view marker = name.substr(name.size() - kSuffix - kMarker, kMarker);
  if (marker != ".tmp-" && marker != ".new-") return false;
  for (char c : name.substr(name.size() - kSuffix)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

std::size_t remove_leftover_temporaries(const fs::path& directory) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!is_temporary_name(it->path().filename().string())) continue;
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec) || it->is_symlink(kind_ec)) continue;
    std::error_code remove_ec;
    if (fs::remove(it->path(), remove_ec)) ++removed;
  }
  return removed;
}

}  // namespace quorvane::files
