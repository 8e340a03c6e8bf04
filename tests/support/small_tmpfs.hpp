// A small tmpfs of its own for a test that needs a full disk: mounted at a
// folder in a mount namespace private to this process (as root), or in a
// user namespace of its own when the process is not root (possible only
// while it has a single thread: make it first, before anything starts a
// thread). Child processes started afterwards see it too; nothing outside
// the process does. Unmounted when destroyed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace quorvane::test {

class SmallTmpfs {
 public:
  /// Mounts a tmpfs of `bytes` at `folder` (created when missing); null,
  /// with the reason in `why`, when this system does not allow it.
  static std::unique_ptr<SmallTmpfs> mount(const std::filesystem::path& folder, std::size_t bytes, std::string& why);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  /// Takes every free byte with a file of its own ("filler" in the folder);
  /// writes that need room fail from then on with ENOSPC.
  void fill();
  /// Gives the room back.
  void free();
  /// Mounts the file system again read-only (writes fail with EROFS), or
  /// writable again; whether it worked. Files open for writing keep their
  /// descriptors, whose writes then fail.
  bool set_read_only(bool read_only);

 private:
  explicit SmallTmpfs(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

}  // namespace quorvane::test
