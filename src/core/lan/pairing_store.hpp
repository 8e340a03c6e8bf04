// The LAN API's credentials: one long-lived bearer token kept in
// "pairing.json" (mode 0600 from creation, never rotated), a short-lived
// six-digit pairing code that a phone exchanges once for the token, and the
// authorisation of every protected request (bearer token; for methods other
// than GET also a timestamp within 120 s and a nonce not seen within 120 s).
//
// The process's one instance belongs to its `ProcessCore`; tests build their own with a data
// folder and a clock. Thread-safe: `mu_` guards the code, its age, the failure
// count and the nonce cache; the token is fixed at construction.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/date.hpp"
#include "base/result.hpp"
#include "lan/authorization_error.hpp"
#include "lan/http_request.hpp"
#include "lan/service_clock.hpp"

namespace quorvane {

class PairingStore {
 public:
  /// The outcome of `authorize`: allowed, or refused with a status (always
  /// 401) and one of the fixed messages.
  struct Decision {
    bool allowed = true;
    int status = 0;
    /// Set when refused.
    std::optional<AuthorizationError> error;
    std::string message;

    static Decision allow() { return {}; }
    static Decision deny(AuthorizationError e) { return {false, 401, e, std::string(quorvane::message(e))}; }
  };

  /// Posted (synchronously, on the pairing request's thread) after a
  /// successful exchange; no user info.
  static constexpr const char* kDevicePairedNotification = "quorvane.device.paired";
  /// Failed exchanges after which the current code is void.
  static constexpr int kMaxFailedExchanges = 5;
  /// Size above which the nonce cache is halved.
  static constexpr std::size_t kMaxNonces = 2048;
  /// Longest nonce accepted, in bytes; a longer one counts as missing.
  static constexpr std::size_t kMaxNonceLength = 128;

  /// Reads the token from `directory`/"pairing.json", or makes a new one and
  /// stores it there (a failure to store is tried again by the first
  /// pairing, which is refused while the token is not on disk). A non-empty
  /// file that holds no usable token is kept beside it once, as
  /// "pairing.json.corrupt-<unix ms>", before it is replaced, and is not
  /// replaced when that copy cannot be made. Without `may_write` (beside
  /// another owner of the folder) a missing token is not stored, not by a
  /// pairing either: this store then holds one of its own that nothing else
  /// knows. `clock` must not be null.
  PairingStore(std::filesystem::path directory, std::shared_ptr<const ServiceClock> clock, bool may_write = true);

  /// The current code when it is younger than 600 s, else a new one.
  std::string issue_pairing_code();
  /// Always a new code, issued now.
  std::string regenerate_pairing_code();
  /// When the current code stops working (issue time plus 600 s, by the wall
  /// clock); absent when no code is held (never issued, used, or voided).
  std::optional<Date> pairing_code_expiry() const;

  /// The token when `code` (trimmed of white space and line breaks) matches
  /// the current, unexpired code, which is then used up. Absent otherwise;
  /// after 5 wrong codes the current code is void until a new one is issued.
  /// A token that the file does not hold (read at each pairing: it may have
  /// been removed while the process ran) is stored first: when it cannot
  /// be, the answer is absent, the code stays as it was and `not_saved`
  /// (when given) gets the reason.
  std::optional<std::string> exchange(std::string_view code, std::string* not_saved = nullptr);

  /// Decides whether a protected request may proceed. Refusals (status 401),
  /// in the order checked: missingBearerToken, invalidToken,
  /// missingTimestampOrNonce, staleRequest, replayedNonce.
  Decision authorize(const HTTPRequest& request);

  /// The checks of `authorize` on a request whose body has not been read,
  /// without remembering its nonce: a request refused here is refused by
  /// `authorize` too (its nonce may be used, or its timestamp grow stale, in
  /// the meantime, so one allowed here may still be refused there).
  Decision screen(const HTTPRequest& request);

  /// True when the request's Authorization header carries the bearer token
  /// (the first two checks of `authorize`). Takes no lock and remembers
  /// nothing, so it may run for every request head as it arrives.
  bool carries_valid_token(const HTTPRequest& request) const;

  /// Compares in time that depends only on the lengths; an empty `a` never matches.
  static bool constant_time_equals(std::string_view a, std::string_view b);

  /// Test-only: nonces remembered now.
  std::size_t nonce_count_for_testing() const;

 private:
  struct SeenNonce {
    /// The later of the first acceptance and the request's own timestamp
    /// (unix seconds): the nonce is remembered for 120 s from then, so a
    /// request stamped ahead of the clock cannot be replayed once it is
    /// forgotten while its timestamp is still accepted.
    double remembered_from = 0;
    std::uint64_t order = 0;
  };

  Decision decide(const HTTPRequest& request, bool remember);
  std::string make_code_locked();
  void prune_nonces_locked(double now);
  /// A file that held no usable token and was kept aside (its bytes; none
  /// when they could not be read): the same file is not kept again.
  struct KeptAside {
    bool kept = false;
    std::optional<std::string> bytes;
  };
  /// The token `directory`'s file holds, or none; `keep_unreadable` then says
  /// whether a file is there that must be kept aside before it is replaced
  /// (see `files::replace_keeping_unreadable`), unless it is the one `kept`
  /// already was.
  static std::optional<std::string> stored_token(const std::filesystem::path& directory, const KeptAside& kept,
                                                 bool& keep_unreadable, std::optional<std::string>& bytes);
  /// Writes `token` to `directory`'s file unless it holds it (keeping a file
  /// that holds no usable token aside first, once, as `kept` remembers); an
  /// error when the file does not hold it.
  static Status store_token_unless_there(const std::filesystem::path& directory, const std::string& token, Date now,
                                         KeptAside& kept);
  /// The token of `directory`'s file, or a new one, stored there when
  /// `may_write` (a failure to store it is only logged).
  static std::string load_or_create_token(const std::filesystem::path& directory, Date now, bool may_write,
                                          KeptAside& kept);
  /// Writes `token` to `directory`'s file (keeping an unreadable one aside
  /// first while `keep_unreadable`, which is then cleared); an error when
  /// the file does not hold it.
  static Status store_token(const std::filesystem::path& directory, const std::string& token, Date now,
                            bool& keep_unreadable);

  const std::shared_ptr<const ServiceClock> clock_;
  const std::filesystem::path directory_;
  const bool may_write_;
  /// Set by the constructor, then guarded by mu_.
  KeptAside kept_aside_;
  const std::string token_;

  mutable std::mutex mu_;
  std::optional<std::string> pairing_code_;                                  // guarded by mu_
  std::chrono::steady_clock::time_point code_issued_;                        // guarded by mu_
  Date code_issued_wall_;                                                    // guarded by mu_
  int failed_exchanges_ = 0;                                                 // guarded by mu_
  std::map<std::string, SeenNonce> seen_nonces_;                             // guarded by mu_
  std::uint64_t nonce_counter_ = 0;                                          // guarded by mu_
};

}  // namespace quorvane
