/*
 * Keeps one JSON object in memory and mirrors it to a file. The first access under the lock parses
 * the file into the cache, reads are answered from that cache, and a change edits the cache and
 * then writes the whole object out. When the write fails and the new file is not in place, the
 * edit is undone in memory, so both sides agree. A flag set while loading tells the next save to
 * copy aside a file that could not be used. The base64 functions at the end carry binary values
 * through JSON strings.
 */
#include "base/user_defaults.hpp"

#include "base/files.hpp"
#include "base/paths.hpp"

namespace quorvane {

UserDefaults::UserDefaults(std::filesystem::path path) : path_(std::move(path)) {}

std::filesystem::path UserDefaults::standard_path() { return paths::config_home() / "quorvane" / "defaults.json"; }

UserDefaults& UserDefaults::standard() {
  static UserDefaults* defaults = new UserDefaults(standard_path());  // lives for the process
  return *defaults;
}

// The returned reference points into the cache, so callers use it only while they hold the lock; a
// reload in between would leave it dangling.
const Json& UserDefaults::load_locked() const {
  if (!cache_) {
    cache_ = Json::object();
    unreadable_file_ = false;
    if (auto text = files::read_if_exists(path_)) {
      // Valid JSON that is not an object, such as an array, counts as unreadable too: the cache
      // stays the empty object set above.
      if (auto parsed = json::parse(*text); parsed && parsed->is_object()) {
        cache_ = std::move(*parsed);
      } else if (text->find_first_not_of(" \t\r\n") != std::string::npos) {  // blank: nothing to keep
        unreadable_file_ = true;
      }
    } else {
      // There but not readable (a folder, no permission): not a missing file.
      std::error_code ec;
      unreadable_file_ = std::filesystem::status(path_, ec).type() != std::filesystem::file_type::not_found && !ec;
    }
  }
  return *cache_;
}

// Writes the cache as it stands, so callers load it and apply their change first.
Status UserDefaults::save_locked(bool* stays) {
  Status s = files::ensure_directory(path_.parent_path(), 0700);
  if (!s) return s;
  if (unreadable_file_) {
    // The preferences in a file that does not parse are not in memory; its
    // bytes are set aside before the file is replaced, never lost. Without
    // that copy the file is not replaced.
    auto kept = files::keep_corrupt_copy(path_);
    std::error_code ec;
    // A failed copy blocks the save only while something may still be at the path; a file that has
    // vanished leaves nothing to keep.
    bool still_there = std::filesystem::status(path_, ec).type() != std::filesystem::file_type::not_found;
    if (!kept && still_there) {
      return Status::error("cannot keep the unreadable " + path_.filename().string() + ": " + kept.error());
    }
    // The error return above leaves the flag set, so the next save tries the copy again; once
    // cleared, later saves make no further copies.
    unreadable_file_ = false;
  }
  return files::write_atomically(path_, json::dump_pretty(*cache_) + "\n",
                                 files::WriteOptions{.new_file_mode = 0600, .new_file_stays = stays});
}

bool UserDefaults::get_bool(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Json& o = load_locked();
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> UserDefaults::get_string(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Json& o = load_locked();
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Takes no lock itself: get_string locks the mutex, which is not recursive.
std::optional<std::string> UserDefaults::get_data(const std::string& key) const {
  auto text = get_string(key);
  if (!text) return std::nullopt;
  return base64::decode(*text);
}

std::optional<Json> UserDefaults::get(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Json& o = load_locked();
  auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  return *it;
}

Status UserDefaults::set(const std::string& key, const Json& value) {
  std::lock_guard<std::mutex> lock(mu_);
  // Fills the cache dereferenced below and settles whether the file's bytes must be kept before it
  // is replaced.
  load_locked();
  Json before = *cache_;
  (*cache_)[key] = value;
  bool stays = false;
  if (Status saved = save_locked(&stays); !saved && !stays) {
    // Not on disk, so not in force: a later save of another key must not
    // write it either. (A file that could not be put back holds it: in force.)
    *cache_ = std::move(before);
    return saved;
  }
  // Also reached when the save failed but the new file stays: the change is in force, so the
  // caller sees success.
  return Status::ok();
}

Status UserDefaults::set_bool(const std::string& key, bool value) { return set(key, Json(value)); }
Status UserDefaults::set_string(const std::string& key, const std::string& value) { return set(key, Json(value)); }
Status UserDefaults::set_data(const std::string& key, const std::string& bytes) {
  return set(key, Json(base64::encode(bytes)));
}

Status UserDefaults::remove(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  load_locked();
  auto it = cache_->find(key);
  // Removing a missing key succeeds without writing the file.
  if (it == cache_->end()) return Status::ok();
  Json before = *it;
  cache_->erase(it);
  bool stays = false;
  if (Status saved = save_locked(&stays); !saved && !stays) {
    (*cache_)[key] = std::move(before);
    return saved;
  }
  return Status::ok();
}

void UserDefaults::reload() {
  std::lock_guard<std::mutex> lock(mu_);
  cache_.reset();
}

namespace base64 {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string encode(std::string_view in) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left, padded with zero bits. "M" (0x4D) gives v = 0x4D0000, so indexes 19
  // and 16, then two pads: "TQ==".
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> decode(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    int a = value(in[i]), b = value(in[i + 1]);
    bool last = i + 4 == in.size();
    // -2 marks padding, accepted only in the last group; an '=' elsewhere reads as -1 and is
    // refused.
    int c = (last && in[i + 2] == '=') ? -2 : value(in[i + 2]);
    int d = (last && in[i + 3] == '=') ? -2 : value(in[i + 3]);
    // A pad in third place needs one in fourth. "TQ==" passes with a = 19 and b = 16, making v =
    // 0x4D0000, and yields the single byte "M".
    if (a < 0 || b < 0 || c == -1 || d == -1 || (c == -2 && d != -2)) return std::nullopt;
    unsigned v = (static_cast<unsigned>(a) << 18) | (static_cast<unsigned>(b) << 12);
    if (c >= 0) v |= static_cast<unsigned>(c) << 6;
    if (d >= 0) v |= static_cast<unsigned>(d);
    out += static_cast<char>((v >> 16) & 0xFF);
    if (c >= 0) out += static_cast<char>((v >> 8) & 0xFF);
    if (d >= 0) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

}  // namespace base64
}  // namespace quorvane
