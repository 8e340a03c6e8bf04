#include "mdns/avahi_publisher.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "base/log.hpp"
#include "base/timings.hpp"

namespace quorvane {

namespace {
constexpr std::string_view kModule = "mdns";
}

struct AvahiPublisher::State {
  std::mutex setup_mu;                // serialises setup and tear-down against other calls
  AvahiThreadedPoll* poll = nullptr;  // set and cleared under setup_mu; its thread runs while set
  // The fields below are touched only on the poll thread (callbacks) or
  // while holding the poll's lock (or setup_mu while the poll's thread does
  // not run).
  AvahiClient* client = nullptr;   // may be one that failed, until the next try frees it
  AvahiEntryGroup* group = nullptr;
  AvahiTimeout* retry = nullptr;   // the next try to reach the bus and the daemon
  Millis retry_wait{0};            // before the next try; 0 until the first
  std::optional<MdnsService> wanted;
  std::function<void()> on_registered;  // of `wanted`, until it is registered
  std::string name;  // the name in use (may be an alternative after a collision)
  // Whether the log says the daemon cannot be reached (and not yet that it
  // is back). Kept over a tear-down, so that one outage is one line.
  bool told_unreachable = false;
  // Whether the network has `wanted` now; written as above, read anywhere.
  std::atomic<bool> registered{false};

  /// Makes a client; a bus that cannot be reached is tried again later.
  void connect_locked();
  /// Tries again after the current wait, which then grows (bounded).
  void retry_later_locked();
  /// Frees the client and tries again: the client failed (its daemon or
  /// the bus went away), or there is none.
  void reconnect_locked();
  void register_locked();
  void reset_group_locked() {
    registered.store(false, std::memory_order_release);
    if (group != nullptr) avahi_entry_group_reset(group);
  }
  /// Stops the poll's thread and frees every Avahi object. Under setup_mu.
  void tear_down();
  void tell_unreachable(const std::string& line) {
    if (told_unreachable) return;
    told_unreachable = true;
    log::warning(kModule, line);
  }
};

namespace {

void on_group_state(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
  auto* s = static_cast<AvahiPublisher::State*>(userdata);
  s->group = g;
  if (state != AVAHI_ENTRY_GROUP_ESTABLISHED) s->registered.store(false, std::memory_order_release);
  if (state == AVAHI_ENTRY_GROUP_COLLISION) {
    char* alt = avahi_alternative_service_name(s->name.c_str());
    log::info(kModule, "service name in use, renaming to " + std::string(alt));
    s->name = alt;
    avahi_free(alt);
    s->register_locked();
  } else if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
    if (s->wanted) s->registered.store(true, std::memory_order_release);
    if (s->on_registered) {
      std::function<void()> done = std::move(s->on_registered);
      s->on_registered = nullptr;
      done();
    }
  } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
    log::warning(kModule, std::string("advertisement failed: ") +
                              avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))));
  }
}

void on_client_state(AvahiClient* c, AvahiClientState state, void* userdata) {
  auto* s = static_cast<AvahiPublisher::State*>(userdata);
  s->client = c;
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      s->retry_wait = Millis(0);
      if (s->told_unreachable) {
        s->told_unreachable = false;
        log::info(kModule, "mDNS daemon reachable; advertising");
      }
      s->register_locked();
      break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      s->reset_group_locked();
      break;
    case AVAHI_CLIENT_FAILURE:
      // The daemon went away (restarted, or stopped for a while), or the
      // bus itself did: this client is done. A new one is made after a
      // short wait; it waits for the daemon, and while the bus cannot be
      // reached it is tried again and again, at longer intervals.
      s->registered.store(false, std::memory_order_release);
      if (avahi_client_errno(c) == AVAHI_ERR_DISCONNECTED) {
        s->tell_unreachable("mDNS daemon lost; advertising again once it is back");
      } else {
        s->tell_unreachable(std::string("mDNS daemon lost: ") + avahi_strerror(avahi_client_errno(c)) +
                            "; advertising again once it is back");
      }
      s->retry_later_locked();
      break;
    case AVAHI_CLIENT_CONNECTING:
      s->registered.store(false, std::memory_order_release);
      break;
  }
}

// C callbacks: nothing may escape them.
void group_callback(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
  try {
    on_group_state(g, state, userdata);
  } catch (...) {
    log::error(kModule, "advertisement callback failed");
  }
}

void client_callback(AvahiClient* c, AvahiClientState state, void* userdata) {
  try {
    on_client_state(c, state, userdata);
  } catch (...) {
    log::error(kModule, "mDNS client callback failed");
  }
}

void retry_callback(AvahiTimeout*, void* userdata) {
  try {
    static_cast<AvahiPublisher::State*>(userdata)->reconnect_locked();
  } catch (...) {
    log::error(kModule, "mDNS reconnection failed");
  }
}

}  // namespace

void AvahiPublisher::State::connect_locked() {
  int error = 0;
  // Waits for the daemon instead of failing when none is there; its state
  // callbacks (here, on creation, or later) publish `wanted` once it runs.
  AvahiClient* fresh = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, client_callback,
                                        this, &error);
  if (fresh == nullptr) {
    // No bus to wait on (none yet, as at login, or gone with the daemon).
    // The callbacks may have named the client that creation freed.
    client = nullptr;
    group = nullptr;
    registered.store(false, std::memory_order_release);
    tell_unreachable(std::string("no mDNS daemon reachable (") + avahi_strerror(error) +
                     "); not advertising until one starts");
    retry_later_locked();
    return;
  }
  client = fresh;
  if (avahi_client_get_state(client) == AVAHI_CLIENT_CONNECTING) {
    tell_unreachable("no mDNS daemon reachable; not advertising until one starts");
  }
}

void AvahiPublisher::State::retry_later_locked() {
  const Timings t = timings();
  if (retry_wait < t.mdns_retry_first) retry_wait = t.mdns_retry_first;
  struct timeval when {};
  avahi_elapse_time(&when, static_cast<unsigned>(retry_wait.count()), 0);
  avahi_threaded_poll_get(poll)->timeout_update(retry, &when);
  retry_wait = std::min(retry_wait * 2, std::max(t.mdns_retry_most, t.mdns_retry_first));
}

void AvahiPublisher::State::reconnect_locked() {
  // Freeing the client frees its entry group too.
  group = nullptr;
  if (client != nullptr) avahi_client_free(client);
  client = nullptr;
  connect_locked();
}

void AvahiPublisher::State::register_locked() {
  if (client == nullptr || avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) return;
  if (!wanted) {
    reset_group_locked();
    return;
  }
  if (group == nullptr) {
    group = avahi_entry_group_new(client, group_callback, this);
    if (group == nullptr) {
      log::warning(kModule, std::string("cannot advertise: ") + avahi_strerror(avahi_client_errno(client)));
      return;
    }
  } else {
    avahi_entry_group_reset(group);
  }
  AvahiStringList* txt = nullptr;
  // Prepending: add in reverse so the record keeps the given order.
  for (auto it = wanted->txt.rbegin(); it != wanted->txt.rend(); ++it) {
    txt = avahi_string_list_add_pair(txt, it->first.c_str(), it->second.c_str());
  }
  const char* domain = wanted->domain.empty() || wanted->domain == "local" ? nullptr : wanted->domain.c_str();
  int err = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                 name.c_str(), wanted->type.c_str(), domain, nullptr, wanted->port, txt);
  avahi_string_list_free(txt);
  if (err == AVAHI_ERR_COLLISION) {
    char* alt = avahi_alternative_service_name(name.c_str());
    name = alt;
    avahi_free(alt);
    register_locked();
    return;
  }
  if (err < 0 || (err = avahi_entry_group_commit(group)) < 0) {
    log::warning(kModule, std::string("cannot advertise: ") + avahi_strerror(err));
  }
}

AvahiPublisher::AvahiPublisher() : state_(std::make_unique<State>()) {}

void AvahiPublisher::State::tear_down() {
  if (poll != nullptr) {
    // No callback runs once the thread has stopped; then the objects go.
    avahi_threaded_poll_stop(poll);
    if (client != nullptr) avahi_client_free(client);  // frees the group too
    if (retry != nullptr) avahi_threaded_poll_get(poll)->timeout_free(retry);
    avahi_threaded_poll_free(poll);
  }
  poll = nullptr;
  client = nullptr;
  group = nullptr;
  retry = nullptr;
  retry_wait = Millis(0);
  wanted.reset();
  on_registered = nullptr;
  registered.store(false, std::memory_order_release);
}

AvahiPublisher::~AvahiPublisher() {
  std::lock_guard<std::mutex> setup(state_->setup_mu);
  state_->tear_down();
}

void AvahiPublisher::publish(const MdnsService& service, std::function<void()> on_registered) {
  State& s = *state_;
  std::lock_guard<std::mutex> setup(s.setup_mu);
  if (s.poll != nullptr) {
    avahi_threaded_poll_lock(s.poll);
    s.registered.store(false, std::memory_order_release);
    s.wanted = service;
    s.on_registered = std::move(on_registered);
    s.name = service.name;
    s.register_locked();
    avahi_threaded_poll_unlock(s.poll);
    return;
  }
  s.poll = avahi_threaded_poll_new();
  if (s.poll == nullptr) {
    log::warning(kModule, "cannot start the mDNS event loop; not advertising");
    return;
  }
  s.wanted = service;
  s.on_registered = std::move(on_registered);
  s.name = service.name;
  const AvahiPoll* api = avahi_threaded_poll_get(s.poll);
  s.retry = api->timeout_new(api, nullptr, retry_callback, &s);  // armed only when needed
  if (s.retry == nullptr) {
    log::warning(kModule, "cannot start the mDNS event loop; not advertising");
    s.tear_down();
    return;
  }
  // The thread does not run yet: callbacks run on this thread during
  // creation. Without a daemon the client waits for one (one that starts
  // after us, as at login); without a bus the poll's thread tries again
  // until there is one.
  s.connect_locked();
  if (avahi_threaded_poll_start(s.poll) < 0) {
    log::warning(kModule, "cannot start the mDNS event loop; not advertising");
    s.tear_down();
  }
}

void AvahiPublisher::withdraw() {
  // Freeing the client withdraws the service from the daemon; the poll's
  // thread and any try to reach the bus end with it.
  std::lock_guard<std::mutex> setup(state_->setup_mu);
  state_->tear_down();
}

bool AvahiPublisher::registered() const { return state_->registered.load(std::memory_order_acquire); }

}  // namespace quorvane
