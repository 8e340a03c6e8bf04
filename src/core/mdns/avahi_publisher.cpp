#include "mdns/avahi_publisher.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "base/log.hpp"

namespace quorvane {

namespace {
constexpr std::string_view kModule = "mdns";
}

struct AvahiPublisher::State {
  std::mutex setup_mu;               // serialises first-time setup against other calls
  bool set_up = false;               // guarded by setup_mu
  AvahiThreadedPoll* poll = nullptr;  // set once under setup_mu
  // The fields below are touched only on the poll thread (callbacks) or
  // while holding the poll's lock.
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  std::optional<MdnsService> wanted;
  std::function<void()> on_registered;  // of `wanted`, until it is registered
  std::string name;  // the name in use (may be an alternative after a collision)
  bool failed = false;
  bool waiting_for_daemon = false;  // the daemon was lost; told when it is back
  // Whether the network has `wanted` now; written as above, read anywhere.
  std::atomic<bool> registered{false};

  void register_locked();
  /// Replaces the client `lost` with the daemon by one that waits for it.
  void reconnect_locked(AvahiClient* lost);
  void reset_group_locked() {
    registered.store(false, std::memory_order_release);
    if (group != nullptr) avahi_entry_group_reset(group);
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
      if (s->waiting_for_daemon) {
        s->waiting_for_daemon = false;
        log::info(kModule, "mDNS daemon reachable; advertising");
      }
      s->register_locked();
      break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      s->reset_group_locked();
      break;
    case AVAHI_CLIENT_FAILURE:
      s->registered.store(false, std::memory_order_release);
      if (avahi_client_errno(c) == AVAHI_ERR_DISCONNECTED) {
        // The daemon went away (restarted, or stopped for a while): this
        // client is done, and a new one waits for the daemon to come back.
        log::warning(kModule, "mDNS daemon lost; advertising again once it is back");
        s->reconnect_locked(c);
        break;
      }
      if (!s->failed) log::warning(kModule, std::string("mDNS daemon lost: ") + avahi_strerror(avahi_client_errno(c)));
      s->failed = true;
      break;
    case AVAHI_CLIENT_CONNECTING:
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

}  // namespace

void AvahiPublisher::State::reconnect_locked(AvahiClient* lost) {
  // Freeing the client frees its entry group too. Avahi allows it from the
  // client's own callback, on the poll's thread.
  group = nullptr;
  client = nullptr;
  avahi_client_free(lost);
  waiting_for_daemon = true;
  int error = 0;
  // Waits for the daemon instead of failing when none is there; its state
  // callbacks (here, on creation, or later) publish `wanted` once it runs.
  AvahiClient* fresh = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, client_callback,
                                        this, &error);
  if (fresh == nullptr) {
    log::warning(kModule, std::string("cannot wait for the mDNS daemon (") + avahi_strerror(error) +
                              "); not advertising");
    failed = true;
    return;
  }
  client = fresh;
}

void AvahiPublisher::State::register_locked() {
  if (client == nullptr || failed || avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) return;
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

AvahiPublisher::~AvahiPublisher() {
  std::lock_guard<std::mutex> setup(state_->setup_mu);
  if (state_->poll == nullptr) return;
  avahi_threaded_poll_stop(state_->poll);
  if (state_->client != nullptr) avahi_client_free(state_->client);  // frees the group too
  avahi_threaded_poll_free(state_->poll);
}

void AvahiPublisher::publish(const MdnsService& service, std::function<void()> on_registered) {
  std::lock_guard<std::mutex> setup(state_->setup_mu);
  if (!state_->set_up) {
    state_->set_up = true;
    state_->poll = avahi_threaded_poll_new();
    if (state_->poll == nullptr) {
      log::warning(kModule, "cannot start the mDNS event loop; not advertising");
      return;
    }
    state_->wanted = service;
    state_->on_registered = std::move(on_registered);
    state_->name = service.name;
    int error = 0;
    // Not started yet: callbacks run on this thread during creation. The
    // client waits for a daemon that is not there yet (one that starts
    // after us, as at login) and publishes once it runs.
    AvahiClient* client = avahi_client_new(avahi_threaded_poll_get(state_->poll), AVAHI_CLIENT_NO_FAIL,
                                           client_callback, state_.get(), &error);
    if (client == nullptr) {
      log::warning(kModule, std::string("no mDNS daemon reachable (") + avahi_strerror(error) + "); not advertising");
      avahi_threaded_poll_free(state_->poll);
      state_->poll = nullptr;
      return;
    }
    state_->client = client;
    if (avahi_client_get_state(client) == AVAHI_CLIENT_CONNECTING) {
      log::warning(kModule, "no mDNS daemon reachable; not advertising until one starts");
      state_->waiting_for_daemon = true;
    }
    if (avahi_threaded_poll_start(state_->poll) < 0) {
      log::warning(kModule, "cannot start the mDNS event loop; not advertising");
      avahi_client_free(client);
      state_->client = nullptr;
      avahi_threaded_poll_free(state_->poll);
      state_->poll = nullptr;
    }
    return;
  }
  if (state_->poll == nullptr) return;
  avahi_threaded_poll_lock(state_->poll);
  state_->registered.store(false, std::memory_order_release);
  state_->wanted = service;
  state_->on_registered = std::move(on_registered);
  state_->name = service.name;
  state_->register_locked();
  avahi_threaded_poll_unlock(state_->poll);
}

void AvahiPublisher::withdraw() {
  std::lock_guard<std::mutex> setup(state_->setup_mu);
  if (state_->poll == nullptr) return;
  avahi_threaded_poll_lock(state_->poll);
  state_->registered.store(false, std::memory_order_release);
  state_->wanted.reset();
  state_->on_registered = nullptr;
  state_->reset_group_locked();
  avahi_threaded_poll_unlock(state_->poll);
}

bool AvahiPublisher::registered() const { return state_->registered.load(std::memory_order_acquire); }

}  // namespace quorvane
