// Publishing one DNS-SD service over multicast DNS. `MdnsPublisher` is the
// seam: `AvahiPublisher` (avahi_publisher.hpp) talks to the system's Avahi
// daemon, `RecordingMdnsPublisher` records what it was asked to publish (for
// tests, which never advertise on real interfaces). Publishers are
// thread-safe.
#pragma once

#include <cstdint>
#include <functional>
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
  /// `on_registered` (may be empty) is called once, on any thread, when the
  /// service has been registered on the network; never when publishing
  /// fails, and not after a later `publish` or `withdraw` replaced it.
  virtual void publish(const MdnsService& service, std::function<void()> on_registered) = 0;
  /// Withdraws the published service, if any.
  virtual void withdraw() = 0;
  /// True while the current publication is registered on the network: from
  /// its registration until a later `publish` or `withdraw`, or until the
  /// network loses it (daemon gone, name conflict being resolved). Readable
  /// from any thread.
  virtual bool registered() const = 0;
};

/// Keeps every request; `published()` is what a browser would see now. A
/// publication registers at once unless `hold_registrations` was called;
/// then it waits for `complete_registration`. `lose_registration` plays the
/// network dropping a registered publication.
class RecordingMdnsPublisher final : public MdnsPublisher {
 public:
  void publish(const MdnsService& service, std::function<void()> on_registered) override {
    std::function<void()> now;
    {
      std::lock_guard<std::mutex> lock(mu_);
      current_ = service;
      ++publish_count_;
      registered_ = !hold_;
      if (hold_) {
        pending_ = std::move(on_registered);
      } else {
        now = std::move(on_registered);
        pending_ = nullptr;
      }
    }
    if (now) now();
  }
  void withdraw() override {
    std::lock_guard<std::mutex> lock(mu_);
    current_.reset();
    pending_ = nullptr;
    registered_ = false;
    ++withdraw_count_;
  }
  bool registered() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return registered_;
  }
  /// The network dropped the current publication.
  void lose_registration() {
    std::lock_guard<std::mutex> lock(mu_);
    registered_ = false;
  }
  /// From now on publications wait for `complete_registration`.
  void hold_registrations() {
    std::lock_guard<std::mutex> lock(mu_);
    hold_ = true;
  }
  /// Registers the current publication (as the network would).
  void complete_registration() {
    std::function<void()> done;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (current_) registered_ = true;
      done = std::move(pending_);
      pending_ = nullptr;
    }
    if (done) done();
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
  std::function<void()> pending_;       // guarded by mu_
  bool hold_ = false;                   // guarded by mu_
  bool registered_ = false;             // guarded by mu_
  int publish_count_ = 0;               // guarded by mu_
  int withdraw_count_ = 0;              // guarded by mu_
};

}  // namespace quorvane
