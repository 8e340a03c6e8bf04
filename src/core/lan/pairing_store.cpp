/*
 * Keeps the bearer token on disk, hands it out in exchange for a short-lived code and judges the
 * requests that present it. The constructor settles the token, which then stays fixed, so the
 * bearer check needs no lock; codes, failures and nonces change under the mutex. An exchange
 * checks the file again before it gives the token away. Early screening and full authorisation run
 * the same checks and differ in whether an accepted nonce is recorded. Helpers whose names end in
 * `_locked` expect the caller to hold the mutex.
 */
#include "lan/pairing_store.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "base/timings.hpp"
#include "base/unicode.hpp"

namespace quorvane {

namespace {

constexpr std::string_view kModule = "pairing";
constexpr const char* kFileName = "pairing.json";

double seconds(Millis m) { return static_cast<double>(m.count()) / 1000.0; }

/// A decimal floating-point number (optional sign, fraction, exponent), the
/// whole text; "inf" and "nan" read too and are judged stale later, and so
/// is a number beyond the range of a double (it reads as infinite or zero).
std::optional<double> parse_timestamp(std::string_view text) {
  // `from_chars` accepts no leading plus sign, so one is removed here. The inner test is needed
  // because "+-5" would otherwise read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // Text left over after the number, as in "12abc", makes the whole value unusable. This stands
  // before the range test, so "1e999" is consumed in full and becomes infinity, which is refused
  // as stale and not as missing.
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// Matches the scheme name in any mix of ASCII case. The value must be longer than the seven
// characters of the prefix, so the `substr(7)` in `carries_valid_token` has at least one character
// to look at.
bool starts_with_bearer(std::string_view value) {
  static constexpr std::string_view kBearer = "bearer ";
  if (value.size() <= kBearer.size()) return false;
  for (std::size_t i = 0; i < kBearer.size(); ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kBearer[i]) return false;
  }
  return true;
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here.
// `token_` must stay declared last of these and after `kept_aside_`, since loading it uses the
// clock and the directory and may fill in `kept_aside_`.
PairingStore::PairingStore(std::filesystem::path directory, std::shared_ptr<const ServiceClock> clock, bool may_write)
    : clock_(std::move(clock)),
      directory_(std::move(directory)),
      may_write_(may_write),
      token_(load_or_create_token(directory_, clock_->wall_now(), may_write, kept_aside_)) {}

std::optional<std::string> PairingStore::stored_token(const std::filesystem::path& directory, const KeptAside& kept,
                                                      bool& keep_unreadable, std::optional<std::string>& bytes) {
  keep_unreadable = false;
  const std::filesystem::path path = directory / kFileName;
  bytes = files::read_if_exists(path);
  if (bytes) {
    if (auto parsed = json::parse(*bytes); parsed && parsed->is_object()) {
      json::ObjectReader r(*parsed);
      std::string token = r.string("token");
      r.number("createdAt");
      // A token of 31 graphemes counts as none, 32 is enough. The value of createdAt is dropped.
      if (r.ok() && unicode::grapheme_count(token) > 31) return token;
    }
  }
  // A file that holds no usable token is set aside before it is replaced,
  // once; an empty one holds nothing to keep.
  std::error_code ec;
  // `symlink_status` does not follow links, so a dangling link counts as a file that is there
  // although nothing could be read through it. A failed look-up is not `not_found` either, and so
  // also counts as there.
  const bool there = std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
  // An unreadable file has no bytes, and two absent values compare equal, so it is not copied
  // twice either. For example "{}" is kept once and then skipped, but if the file later becomes
  // "[]" the bytes differ and it is kept again.
  keep_unreadable = there && (!bytes || !bytes->empty()) && !(kept.kept && kept.bytes == bytes);
  return std::nullopt;
}

Status PairingStore::store_token_unless_there(const std::filesystem::path& directory, const std::string& token,
                                              Date now, KeptAside& kept) {
  bool keep_unreadable = false;
  std::optional<std::string> bytes;
  // Compares with this very token. A file with another usable token is overwritten, and without a
  // copy, because `stored_token` asks for one only when it finds no usable token.
  if (stored_token(directory, kept, keep_unreadable, bytes) == token) return Status::ok();
  // `store_token` clears the flag once the copy exists, so the earlier value is saved to tell
  // "copied just now" from "no copy was wanted".
  const bool keeping = keep_unreadable;
  Status stored = store_token(directory, token, now, keep_unreadable);
  // The copy was made (whether or not the file was replaced after it).
  if (keeping && !keep_unreadable) kept = KeptAside{true, std::move(bytes)};
  return stored;
}

std::string PairingStore::load_or_create_token(const std::filesystem::path& directory, Date now, bool may_write,
                                               KeptAside& kept) {
  bool keep_unreadable = false;
  std::optional<std::string> bytes;
  if (std::optional<std::string> stored = stored_token(directory, kept, keep_unreadable, bytes)) return *stored;
  std::string token = random::hex(64);
  if (!may_write) return token;
  if (Status stored = store_token_unless_there(directory, token, now, kept); !stored) {
    log::warning(kModule, "cannot store the pairing token: " + stored.message());
  }
  return token;
}

Status PairingStore::store_token(const std::filesystem::path& directory, const std::string& token, Date now,
                                 bool& keep_unreadable) {
  OrderedJson record = OrderedJson::object();
  record["token"] = token;
  record["createdAt"] = now.reference_seconds;
  (void)files::make_directory(directory, 0700);  // a failure shows in the write below
  // Created 0600 from the start; a replaced file gets 0600 too, whatever its old mode.
  // Without a copy of an unreadable file it stays, and the token is not stored.
  bool stays = false;
  Status written = files::replace_keeping_unreadable(
      directory / kFileName, json::dump(record), keep_unreadable,
      files::WriteOptions{.new_file_mode = 0600, .keep_existing_mode = false, .new_file_stays = &stays});
  // A file that could not be taken back holds the token: a restart reads it.
  if (!written && stays) return Status::ok();
  return written;
}

// The caller holds `mu_`. Any earlier code stops working here, and the new one starts with no
// failures counted.
std::string PairingStore::make_code_locked() {
  char digits[8];
  // Pads with zeros, so 42 becomes "000042". Six digits and the terminator use seven of the eight
  // bytes.
  std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(random::uniform(1000000)));
  pairing_code_ = std::string(digits);
  // The monotonic time decides expiry, so setting the computer's clock neither extends nor
  // shortens a code's life. The wall time serves `pairing_code_expiry`.
  code_issued_ = clock_->monotonic_now();
  code_issued_wall_ = clock_->wall_now();
  failed_exchanges_ = 0;
  return *pairing_code_;
}

std::string PairingStore::issue_pairing_code() {
  std::lock_guard<std::mutex> lock(mu_);
  // Repeated calls return the same code without renewing its life or its failure count. The test
  // mirrors the one in `exchange`: at exactly the lifetime this makes a new code and `exchange`
  // refuses the old one.
  if (pairing_code_ && clock_->monotonic_now() - code_issued_ < timings().pairing_code_lifetime) {
    return *pairing_code_;
  }
  return make_code_locked();
}

std::string PairingStore::regenerate_pairing_code() {
  std::lock_guard<std::mutex> lock(mu_);
  return make_code_locked();
}

std::optional<Date> PairingStore::pairing_code_expiry() const {
  std::lock_guard<std::mutex> lock(mu_);
  // A code is not cleared when its time runs out, so the date returned may already be past.
  if (!pairing_code_) return std::nullopt;
  return code_issued_wall_.adding(seconds(timings().pairing_code_lifetime));
}

// The lock is held to the end, file access included, so two phones sending the same code cannot
// both get the token. Checks that need the nonce cache wait meanwhile. An attempt without a live
// code is not counted as a failure.
std::optional<std::string> PairingStore::exchange(std::string_view code, std::string* not_saved) {
  std::string trimmed = unicode::trim(code, unicode::TrimSet::whitespace_and_newlines);
  std::lock_guard<std::mutex> lock(mu_);
  if (!pairing_code_) return std::nullopt;
  if (clock_->monotonic_now() - code_issued_ >= timings().pairing_code_lifetime) return std::nullopt;
  if (constant_time_equals(trimmed, *pairing_code_)) {
    // A phone paired with a token that is not on disk would be unpaired at
    // the next start. The file is read now (it may have been removed or
    // replaced since the start): when it does not hold the token, the token
    // is stored first, or the pairing is refused and the code stays usable.
    if (may_write_) {
      Status stored = store_token_unless_there(directory_, token_, clock_->wall_now(), kept_aside_);
      if (!stored) {
        log::warning(kModule, "refusing a pairing whose token cannot be stored: " + stored.message());
        if (not_saved != nullptr) *not_saved = "The pairing could not be saved: " + stored.message();
        return std::nullopt;
      }
    }
    // Cleared after the store succeeded; the other order would use up the code of a pairing that
    // was then refused.
    pairing_code_.reset();
    failed_exchanges_ = 0;
    return token_;
  }
  // The increment comes first, so with a limit of 5 the fifth wrong code voids it. A pairing
  // refused because the token could not be saved returns earlier and is not counted.
  if (++failed_exchanges_ >= kMaxFailedExchanges) {
    pairing_code_.reset();
    log::warning(kModule, "pairing code voided after repeated wrong codes");
  }
  return std::nullopt;
}

PairingStore::Decision PairingStore::authorize(const HTTPRequest& request) { return decide(request, true); }

PairingStore::Decision PairingStore::screen(const HTTPRequest& request) { return decide(request, false); }

bool PairingStore::carries_valid_token(const HTTPRequest& request) const {
  std::string authorization = request.header("authorization").value_or("");
  if (!starts_with_bearer(authorization)) return false;
  // Trimming may leave nothing, as with "Bearer" followed by spaces; the comparison rejects an
  // empty value.
  std::string presented =
      unicode::trim(std::string_view(authorization).substr(7), unicode::TrimSet::whitespace_and_newlines);
  return constant_time_equals(presented, token_);
}

PairingStore::Decision PairingStore::decide(const HTTPRequest& request, bool remember) {
  std::string authorization = request.header("authorization").value_or("");
  // Tested apart from the token, because `carries_valid_token` returns false both for a missing
  // header and for a wrong token, and the two have different messages.
  if (!starts_with_bearer(authorization)) return Decision::deny(AuthorizationError::missingBearerToken);
  if (!carries_valid_token(request)) return Decision::deny(AuthorizationError::invalidToken);
  // A GET needs no timestamp or nonce and so returns before the lock is taken.
  if (request.method == "GET") return Decision::allow();

  std::optional<double> timestamp;
  if (auto t = request.header("x-quorvane-timestamp")) timestamp = parse_timestamp(*t);
  if (!timestamp) return Decision::deny(AuthorizationError::missingTimestampOrNonce);
  std::optional<std::string> nonce = request.header("x-quorvane-nonce");
  // A nonce is remembered for two minutes, so its size is bounded.
  if (!nonce || nonce->empty() || nonce->size() > kMaxNonceLength) {
    return Decision::deny(AuthorizationError::missingTimestampOrNonce);
  }

  const Timings t = timings();
  const double now = clock_->wall_now().unix_seconds();
  // The finite test is needed for NaN, since any comparison with it is false and it would pass the
  // skew test. With a skew of 120 s and the clock at 1000, stamps from 880 to 1120 are accepted.
  if (!std::isfinite(*timestamp) || std::fabs(now - *timestamp) > seconds(t.request_clock_skew)) {
    return Decision::deny(AuthorizationError::staleRequest);
  }

  // Look-up and insertion share one lock, so two copies of a request arriving together cannot both
  // find the nonce unused.
  std::lock_guard<std::mutex> lock(mu_);
  prune_nonces_locked(now);
  if (seen_nonces_.count(*nonce) != 0) return Decision::deny(AuthorizationError::replayedNonce);
  // A request stamped 1100 that arrives at 1000 is remembered from 1100, so with a window of 120 s
  // its nonce lasts until 1220 and not just 1120.
  if (remember) seen_nonces_[*nonce] = SeenNonce{std::max(now, *timestamp), nonce_counter_++};
  return Decision::allow();
}

// The caller holds `mu_`. Expired entries go first; only if more than `kMaxNonces` remain is the
// older half dropped. With 2049 left, 1024 are removed and 1025 stay.
void PairingStore::prune_nonces_locked(double now) {
  const double cutoff = now - seconds(timings().nonce_window);
  std::erase_if(seen_nonces_, [&](const auto& entry) { return !(entry.second.remembered_from > cutoff); });
  if (seen_nonces_.size() <= kMaxNonces) return;
  std::vector<std::pair<SeenNonce, std::string>> by_age;
  by_age.reserve(seen_nonces_.size());
  // The nonces are copied, so the keys used for erasing below do not depend on the map entries
  // being removed.
  for (const auto& [nonce, seen] : seen_nonces_) by_age.emplace_back(seen, nonce);
  std::sort(by_age.begin(), by_age.end(), [](const auto& a, const auto& b) {
    if (a.first.remembered_from != b.first.remembered_from) return a.first.remembered_from < b.first.remembered_from;
    // Entries with equal times are told apart by the order in which they were accepted.
    return a.first.order < b.first.order;
  });
  std::size_t drop = by_age.size() / 2;
  for (std::size_t i = 0; i < drop; ++i) seen_nonces_.erase(by_age[i].second);
}

bool PairingStore::constant_time_equals(std::string_view a, std::string_view b) {
  if (a.empty() || a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Collects the differing bits of every byte pair with no early exit, so the time does not show
    // where the first difference lies. 'a' against 'b' leaves 3, and later equal bytes cannot
    // clear it.
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  }
  return diff == 0;
}

std::size_t PairingStore::nonce_count_for_testing() const {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_nonces_.size();
}

}  // namespace quorvane
