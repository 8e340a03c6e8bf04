// Small user preferences shared by the core and the desktop, kept as one JSON
// object in "$XDG_CONFIG_HOME/quorvane/defaults.json" (else
// "~/.config/quorvane/defaults.json"), replaced atomically with mode 0600 on
// every change; a change whose file could not be written is refused and not
// kept. Thread-safe: one lock guards the cached object. A missing or
// unreadable file reads as empty; before a file that does not parse is first
// replaced, its bytes are kept beside it as "defaults.json.corrupt-<unix ms>".
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvane {

class UserDefaults {
 public:
  /// Uses the file at `path`.
  explicit UserDefaults(std::filesystem::path path);
  /// The process-wide store at the standard path (resolved at first use).
  static UserDefaults& standard();
  static std::filesystem::path standard_path();

  /// A missing key or a value of another type reads as false.
  bool get_bool(const std::string& key) const;
  std::optional<std::string> get_string(const std::string& key) const;
  /// Binary data (stored as base64 text); no value when missing or not base64.
  std::optional<std::string> get_data(const std::string& key) const;
  std::optional<Json> get(const std::string& key) const;

  Status set_bool(const std::string& key, bool value);
  Status set_string(const std::string& key, const std::string& value);
  Status set_data(const std::string& key, const std::string& bytes);
  Status set(const std::string& key, const Json& value);
  Status remove(const std::string& key);

  /// Test seam: forget the cached object so the next read loads the file.
  void reload();

 private:
  const Json& load_locked() const;  // requires mu_
  /// `stays`, when given: whether a failed save left the new file at the
  /// name all the same (it is then in force). Requires mu_.
  Status save_locked(bool* stays = nullptr);

  const std::filesystem::path path_;
  mutable std::mutex mu_;
  mutable std::optional<Json> cache_;  // guarded by mu_
  /// The file exists but does not hold a JSON object; guarded by mu_.
  mutable bool unreadable_file_ = false;
};

namespace base64 {
std::string encode(std::string_view bytes);
std::optional<std::string> decode(std::string_view text);
}  // namespace base64

}  // namespace quorvane
