// File helpers: whole-file reads, atomic replacement and folder creation with
// modes. Every write goes to a temporary file in the same folder that is
// created with its final mode (0600 unless the caller says otherwise),
// fsynced and renamed over the target, so a reader sees the old file or the
// new one, never a mix, and a secret file is never visible with a wider mode.
// Thread-safe (no shared state).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorvane::files {

struct WriteOptions {
  /// Mode of a file that does not exist yet.
  mode_t new_file_mode = 0600;
  /// Keep the mode (and, when permitted, the owner) of an existing file.
  bool keep_existing_mode = true;
  /// When the path is a symbolic link, replace the link's final target and
  /// leave the link in place.
  bool follow_symlink = true;
  /// A descriptor of the folder the file is in, held open by the caller (and
  /// left open): the file is written there by its name, whatever the folder's
  /// path names by now (a name there that is a link, with `follow_symlink`,
  /// is followed by its path instead). -1: the path's folder, opened once as
  /// the write starts.
  int folder = -1;
  /// When the folder cannot be synced after the new file took the name, the
  /// old file is put back (a file that was not there is removed again)
  /// before the failure is returned, so that the failed write changes
  /// nothing. Off for a record of what is now, which is truer than the old
  /// one even when it may not survive a power cut: the new file then stays.
  bool undo_unsynced = true;
  /// When not null, set to whether a failed write left the new file at the
  /// name (its folder's sync failed and the old file could not be put back
  /// however often it was tried, or `undo_unsynced` is off); false
  /// otherwise. A caller that refuses what it wrote must not do so while the
  /// new file stays: what is at the name is in force at the next start.
  bool* new_file_stays = nullptr;
};

/// How often a put-back (the old file given its name back after a change
/// that failed) is tried before it is given up: one that fails once is
/// tried again, so that what was refused is not left in force.
inline constexpr int kPutBackAttempts = 3;

/// Calls `put_back` (true when it is done) until it is done, at most
/// `kPutBackAttempts` times; whether it was done. Every put-back of a
/// refused change goes through here.
template <typename PutBack>
bool retry_put_back(PutBack&& put_back) {
  for (int attempt = 0; attempt < kPutBackAttempts; ++attempt) {
    if (put_back()) return true;
  }
  return false;
}

/// `fdatasync` and `fsync` of `fd`: every write that must survive a power
/// cut reaches the disk through one of these two.
int data_sync(int fd);
int full_sync(int fd);
/// Test seam: `observer` is called with the descriptor just before each
/// sync above (from the syncing thread); an empty one removes it.
void set_sync_observer(std::function<void(int fd)> observer);

/// Syncs the folder `dir` itself (its entries' names); an error when it
/// cannot be opened or synced.
Status sync_directory(const std::filesystem::path& dir);

/// Removes `path` (none there is fine) and syncs its folder; an error when
/// either fails.
Status remove_durably(const std::filesystem::path& path);

/// Replaces `path` with `data`. Every step works in one folder (see
/// `WriteOptions::folder`), so a folder moved away during the write takes
/// it whole. On failure the old file is there as it was and the message
/// names the step that failed (never the content). Until the new name is
/// durable the old file is kept under a temporary name: exchanged with the
/// new one, or, where the file system cannot exchange names (network and
/// user-space file systems, FAT), a second link to it or else a synced copy
/// made before the new file takes the name (the write fails, changing
/// nothing, when neither can be made). When the folder cannot be synced
/// after the new file took the name, the old one is put back, tried again
/// when that fails, and synced as far as the folder allows (see
/// `undo_unsynced`); should every try fail, the message says the new file
/// stays (and `new_file_stays` is set).
Status write_atomically(const std::filesystem::path& path, std::string_view data, WriteOptions options = {});

/// Removes the file at `path` so that a failure leaves it where it was: its
/// name first moves to a temporary one, which goes once the folder's sync
/// has made the removal durable; when that sync fails the name is put back
/// (tried again when that fails) and the error returned. Ok when nothing is
/// at `path`. `folder` is a descriptor of its folder held by the caller, as
/// `WriteOptions::folder`, or -1. `gone`, when not null, is set to whether
/// the name is gone afterwards (also when the sync failed and every
/// put-back too: the removal is then in force).
Status remove_atomically(const std::filesystem::path& path, int folder = -1, bool* gone = nullptr);

/// Writes `data` to `path` only when nothing is there yet: a new file with
/// `mode`, complete before its name appears (it is linked into place, never
/// renamed over anything). Returns false, writing nothing, when `path`
/// already exists (whoever made it first wins); an error when writing fails
/// (or, with the file in place, when its folder cannot be synced).
Result<bool> write_new(const std::filesystem::path& path, std::string_view data, mode_t mode);

/// The whole file; an error when it is missing or unreadable.
Result<std::string> read(const std::filesystem::path& path);
/// The whole file, or no value when it is missing or unreadable.
std::optional<std::string> read_if_exists(const std::filesystem::path& path);
/// The whole file, as `read_if_exists`, for a store's load: also sets
/// `keep_first` when something is at `path` (or cannot be told) that could
/// not be read, so that the store keeps its bytes before it replaces it
/// (see `replace_keeping_unreadable`). A missing file leaves it as it is.
std::optional<std::string> read_if_exists(const std::filesystem::path& path, bool& keep_first);

/// Creates `path` and missing parents; `path` itself gets `mode` (and is
/// tightened to it when it already exists with a wider mode).
Status ensure_directory(const std::filesystem::path& path, mode_t mode);
/// Creates `path` and missing parents; a folder made here gets `mode`, one
/// that already exists keeps its own (it may be another process's, or the
/// user's choice).
Status make_directory(const std::filesystem::path& path, mode_t mode);

/// Keeps the bytes of a file that could not be parsed beside it as
/// "<name>.corrupt-<unix ms>" before it is overwritten. An existing copy is
/// never replaced: when the name of this millisecond is taken, the next free
/// millisecond's is used. A regular file that cannot be read is kept by a
/// second name (a hard link) instead. Returns the new path.
Result<std::filesystem::path> keep_corrupt_copy(const std::filesystem::path& path);

/// Before a file that could not be read whole is replaced: keeps its bytes
/// beside it as `keep_corrupt_copy` does. Ok when the file may be replaced
/// now (its copy was made, or no file is there to keep); an error naming
/// the reason when the file is there and no copy could be made (a full
/// disk), and then the file must stay as it is.
Status keep_before_replacing(const std::filesystem::path& path);

/// How a store that rewrites its file whole on every change writes it:
/// while `keep_first` is set (its load could not take the file whole), the
/// file's bytes are kept aside first (`keep_before_replacing`) and the flag
/// is cleared; then `path` is replaced with `data` (`write_atomically`). An
/// error when the file was not replaced: the store then refuses the change
/// and keeps the value in force, and the next write tries the copy again.
Status replace_keeping_unreadable(const std::filesystem::path& path, std::string_view data, bool& keep_first,
                                  WriteOptions options = {});

/// Whether `name` is that of a temporary file these helpers write beside
/// their target (".<name>.tmp-XXXXXX", ".<name>.new-XXXXXX").
bool is_temporary_name(std::string_view name);

/// Removes the temporary files that writes cut short (a killed process) left
/// in `directory`, not in its subfolders; how many went. Only a folder's
/// owner may call it: another process's write in progress looks the same.
std::size_t remove_leftover_temporaries(const std::filesystem::path& directory);

}  // namespace quorvane::files
