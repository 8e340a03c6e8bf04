// The multicast DNS publisher over the system's Avahi daemon (through the
// Avahi client library and its threaded poll). The client is made on the
// first `publish`. The publication waits for what it needs, and comes back by
// itself, without a call: a daemon that is not there yet or goes away
// (stopped or restarted) is waited for, and a D-Bus system bus that cannot be
// reached (none yet, or gone with the daemon) is tried again at growing
// intervals (a quarter second up to five seconds) until bus and daemon are
// there. Meanwhile `registered` is false; the log says once that no daemon is
// reachable and once that it is again. A name collision is resolved with
// Avahi's alternative name. Thread-safe: every use of the Avahi objects
// happens on the poll's thread or under its lock. `withdraw` and the
// destructor withdraw the service and end the poll's thread (and with it
// every try to reach the bus); a later `publish` starts again.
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
