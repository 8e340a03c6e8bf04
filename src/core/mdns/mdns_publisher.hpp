// Publishing one DNS-SD service over multicast DNS. `MdnsPublisher` is the
// seam: `AvahiPublisher` (avahi_publisher.hpp) talks to the system's Avahi
// daemon, `RecordingMdnsPublisher` records what it was asked to publish (for
// tests, which never advertise on real interfaces). Publishers are
// thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

struct MdnsService {
  /// The instance name shown to browsers.
  std::string name;
  /// Service type without the trailing dot, e.g. "_quorvane._tcp".
  std::string type;
  /// "local" for multicast DNS.
  std::string domain = "local";
  std::uint16_t port = 0;
  /// TXT entries in order; each value is the UTF-8 bytes of its text.
  std::vector<std::pair<std::string, std::string>> txt;

  bool operator==(const MdnsService&) const = default;
};

class MdnsPublisher {
 public:
  virtual ~MdnsPublisher() = default;
  /// Publishes `service`, replacing whatever this publisher published
  /// before. Failures are not reported to the caller (they are logged).
  virtual void publish(const MdnsService& service) = 0;
  /// Withdraws the published service, if any.
  virtual void withdraw() = 0;
};

/// Keeps every request; `published()` is what a browser would see now.
class RecordingMdnsPublisher final : public MdnsPublisher {
 public:
  void publish(const MdnsService& service) override {
    std::lock_guard<std::mutex> lock(mu_);
    current_ = service;
    ++publish_count_;
  }
  void withdraw() override {
    std::lock_guard<std::mutex> lock(mu_);
    current_.reset();
    ++withdraw_count_;
  }
  std::optional<MdnsService> published() const {
    std::lock_guard<std::mutex> lock(mu_);
    return current_;
  }
  int publish_count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return publish_count_;
  }
  int withdraw_count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return withdraw_count_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<MdnsService> current_;  // guarded by mu_
  int publish_count_ = 0;               // guarded by mu_
  int withdraw_count_ = 0;              // guarded by mu_
};

}  // namespace quorvane
