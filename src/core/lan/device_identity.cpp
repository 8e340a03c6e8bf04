#include "lan/device_identity.hpp"

#include <mutex>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"

namespace quorvane {

namespace {
constexpr std::string_view kModule = "device";
}  // namespace

std::string DeviceIdentity::encode() const {
  OrderedJson j = OrderedJson::object();
  j["deviceId"] = device_id;
  j["createdAt"] = created_at.reference_seconds;
  return json::dump(j);
}

std::optional<DeviceIdentity> DeviceIdentity::decode(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  json::ObjectReader r(*parsed);
  DeviceIdentity id{r.string("deviceId"), Date::from_reference(r.number("createdAt"))};
  if (!r.ok()) return std::nullopt;
  return id;
}

DeviceIdentity DeviceIdentity::load_or_create(const std::filesystem::path& directory) {
  // One identity per data folder, made by whoever asks first: callers of this
  // process take turns, and a new file is only ever linked into place, so of
  // two processes making one at once the second reads the first's.
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  (void)files::make_directory(directory, 0700);  // a failure shows in the write below
  const std::filesystem::path path = directory / "device.json";
  std::optional<std::string> existing = files::read_if_exists(path);
  if (existing) {
    if (auto id = decode(*existing)) return *id;
  }
  std::string prefix = random::uuid().substr(0, 8);
  for (char& c : prefix) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  DeviceIdentity id{"qv_mac_" + prefix, Date::now()};
  // Not a secret: readable like any default file; an existing file keeps its mode.
  if (!existing) {
    Result<bool> created = files::write_new(path, id.encode(), 0644);
    if (!created || *created) return id;  // a write failure is ignored: the identity is returned all the same
    // Another process made one in the meantime: that one is the identity.
    if (auto text = files::read_if_exists(path)) {
      if (auto theirs = decode(*text)) return *theirs;
    }
  }
  // A file that holds no identity is set aside before it is replaced;
  // without that copy it stays, and the new identity is this call's only.
  // An empty one holds nothing to keep.
  if (!existing || !existing->empty()) {
    Result<std::filesystem::path> kept = files::keep_corrupt_copy(path);
    if (!kept) {
      log::warning(kModule, "not replacing the unreadable device.json: " + kept.error());
      return id;
    }
    log::warning(kModule, "kept the unreadable device.json as " + kept->filename().string());
  }
  // The identity is in use from here on, written or not: a file that took
  // its name stays even when its folder's sync fails.
  (void)files::write_atomically(path, id.encode(),
                                files::WriteOptions{.new_file_mode = 0644, .undo_unsynced = false});
  return id;
}

DeviceIdentity DeviceIdentity::load_or_create() {
  auto dir = paths::ensure_data_directory();
  return load_or_create(dir.is_ok() ? dir.value() : paths::data_directory());
}

}  // namespace quorvane
