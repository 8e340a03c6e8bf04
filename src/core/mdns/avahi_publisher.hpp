// The multicast DNS publisher over the system's Avahi daemon (through the
// Avahi client library and its threaded poll). The client is made on the
// first `publish`; when no daemon is reachable it logs one line and every
// later call does nothing. A daemon that goes away later (stopped or
// restarted) is waited for: the publication comes back by itself once the
// daemon runs again, and `registered` is false meanwhile. A name collision
// is resolved with Avahi's
// alternative name. Thread-safe: every use of the Avahi objects happens on
// the poll's thread or under its lock. The destructor withdraws the service
// and stops the poll thread.
#pragma once

#include <memory>

#include "mdns/mdns_publisher.hpp"

namespace quorvane {

class AvahiPublisher final : public MdnsPublisher {
 public:
  AvahiPublisher();
  ~AvahiPublisher() override;
  AvahiPublisher(const AvahiPublisher&) = delete;
  AvahiPublisher& operator=(const AvahiPublisher&) = delete;

  void publish(const MdnsService& service, std::function<void()> on_registered) override;
  void withdraw() override;
  bool registered() const override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quorvane
