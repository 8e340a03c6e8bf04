/*
 * Expands the key table into one constant array indexed by the key's integer value, so finding a
 * key's texts is a plain index, while finding a key by its raw value goes through a hash map built
 * on the first call.
 */
#include "i18n/lkey.hpp"

#include <algorithm>
#include <unordered_map>

namespace quorvane::desktop {
namespace {

struct Row {
  LKey key;
  std::string_view raw;
  std::string_view zh;
  std::string_view en;
};

constexpr Row kRows[] = {
#define X(name, raw, zh, en) {LKey::name, raw, zh, en},
#include "i18n/lkey_table.inc"
#undef X
};
static_assert(std::size(kRows) == kLKeyCount);

// Does no range check: the key must already satisfy `isLKey`, which `lkeyText` tests before it
// calls here.
const Row& rowOf(LKey key) { return kRows[static_cast<int>(key)]; }

}  // namespace

const std::array<LKey, kLKeyCount>& allLKeys() {
  static const std::array<LKey, kLKeyCount> keys = [] {
    std::array<LKey, kLKeyCount> out{};
    for (int i = 0; i < kLKeyCount; ++i) out[static_cast<size_t>(i)] = kRows[i].key;
    return out;
  }();
  return keys;
}

std::string_view lkeyRaw(LKey key) { return rowOf(key).raw; }

std::optional<LKey> lkeyFromRaw(std::string_view raw) {
  static const std::unordered_map<std::string_view, LKey> byRaw = [] {
    std::unordered_map<std::string_view, LKey> out;
    // `emplace` keeps the first row if two rows share a raw value.
    for (const Row& row : kRows) out.emplace(row.raw, row.key);
    return out;
  }();
  auto it = byRaw.find(raw);
  if (it == byRaw.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string_view> lkeyText(LKey key, TextLanguage language) {
  if (!isLKey(static_cast<int>(key))) return std::nullopt;
  const Row& row = rowOf(key);
  return language == TextLanguage::Zh ? row.zh : row.en;
}

bool isLKey(int value) { return value >= 0 && value < kLKeyCount; }

}  // namespace quorvane::desktop
