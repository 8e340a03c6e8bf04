#include "lan/http_server.hpp"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/log.hpp"
#include "base/unix_socket_error.hpp"
#include "lan/http_event_loop.hpp"
#include "lan/http_listen_socket.hpp"

namespace quorvane {

namespace {

constexpr std::string_view kModule = "http";

using http_listen::Endpoint;

/// Keeps large request buffers out of the allocator's heap: glibc raises its
/// mmap threshold each time a large block is freed, after which buffers of a
/// few MiB are carved from the heap and their pages stay resident once
/// freed. Fixing the threshold at its default value keeps every buffer
/// above 128 KiB a mapping of its own, returned to the system when freed.
void keep_large_buffers_mapped() {
  static const bool done = [] { return ::mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1; }();
  (void)done;
}

/// Raises the open-file limit so that the connection table, not the
/// descriptor limit, is what a busy server meets, and sizes the table from it.
std::size_t connection_table_from_descriptor_limit() {
  const std::size_t limit = http_listen::raise_descriptor_limit(HTTPServer::kMinConnectionTable +
                                                                HTTPServer::kDescriptorHeadroom);
  std::size_t table = limit > 2 * HTTPServer::kDescriptorHeadroom ? limit - HTTPServer::kDescriptorHeadroom : limit / 2;
  table = std::min(table, HTTPServer::kMaxConnectionTable);
  if (table < HTTPServer::kMinConnectionTable) {
    log::warning(kModule, "the open-file limit allows only " + std::to_string(table) + " connections");
  }
  return table;
}

}  // namespace

HTTPServer::HTTPServer(std::uint16_t port, std::optional<LANBinding> lan_interface, Handler handler)
    : HTTPServer(port, std::move(lan_interface), std::move(handler), Options{}) {}

HTTPServer::HTTPServer(std::uint16_t port, std::optional<LANBinding> lan_interface, Handler handler,
                       Options options)
    : preferred_port_(port),
      lan_interface_(std::move(lan_interface)),
      options_(std::move(options)),
      loop_(std::make_unique<Loop>(options_, std::move(handler))) {}

HTTPServer::~HTTPServer() {
  stop();
  loop_->shut_down();
}

std::size_t HTTPServer::active_connections() const { return loop_->open.load(); }

std::size_t HTTPServer::running_handlers() const { return loop_->pool_running.load(); }

std::size_t HTTPServer::reading_heads() const { return loop_->heads_reading.load(); }

std::size_t HTTPServer::untrusted_connections() const { return loop_->untrusted_open.load(); }

std::size_t HTTPServer::connection_table_size() const { return loop_->table_size.load(); }

std::vector<std::string> HTTPServer::listening_addresses() const { return listen_addresses_; }

std::optional<std::string> HTTPServer::listen_once(const std::optional<LANBinding>& binding, std::uint16_t port,
                                                   std::uint16_t* bound_port) {
  auto failed = [&](int err) {
    return UnixSocketError{"HTTP listener failed on port " + std::to_string(port) + ": " + std::strerror(err)}
        .description();
  };

  // The first socket decides the attempt (and the port when 0 was asked).
  Endpoint first;
  if (binding) {
    std::optional<Endpoint> e = http_listen::numeric_endpoint(binding->ip);
    if (!e || e->family() != AF_INET) return failed(EINVAL);
    first = *e;
  } else if (!options_.all_interfaces_address.empty()) {
    std::optional<Endpoint> e = http_listen::numeric_endpoint(options_.all_interfaces_address);
    if (!e) return failed(EINVAL);
    first = *e;
  } else {
    first = http_listen::any_dual_stack();
  }
  first.set_port(port);
  int fd = http_listen::listen_on(first);
  if (first.dual_stack && (fd == -EAFNOSUPPORT || fd == -EADDRNOTAVAIL || fd == -EPROTONOSUPPORT)) {
    // A system without IPv6 serves IPv4 on every interface.
    first = http_listen::any_ipv4();
    first.set_port(port);
    fd = http_listen::listen_on(first);
  }
  if (fd < 0) return failed(-fd);
  *bound_port = http_listen::local_port(fd);
  listen_fds_.push_back(fd);
  listen_addresses_.push_back(first.dual_stack ? "::" : first.text());

  // Restricted to the LAN interface: its IPv6 addresses on the same port, so
  // that a peer which resolved the advertised AAAA record is served too. One
  // that cannot be bound is left out; the IPv4 address carries the service.
  if (binding) {
    for (Endpoint e : http_listen::interface_ipv6(binding->interface_name)) {
      e.set_port(*bound_port);
      int v6 = http_listen::listen_on(e);
      if (v6 < 0) {
        log::warning(kModule, "cannot listen on " + e.text() + ": " + std::strerror(-v6));
        continue;
      }
      listen_fds_.push_back(v6);
      listen_addresses_.push_back(e.text());
    }
  }
  return std::nullopt;
}

void HTTPServer::close_listeners() {
  for (int fd : listen_fds_) ::close(fd);
  listen_fds_.clear();
  listen_addresses_.clear();
}


Result<HTTPServer::Started> HTTPServer::start() {
  struct Attempt {
    std::optional<LANBinding> binding;
    std::uint16_t port;
  };
  std::vector<Attempt> attempts;
  if (lan_interface_ && !options_.ports.empty()) attempts.push_back({lan_interface_, options_.ports.front()});
  for (std::uint16_t p : options_.ports) attempts.push_back({std::nullopt, p});

  std::string last_error = "no attempt made";
  for (const Attempt& a : attempts) {
    std::uint16_t bound = 0;
    if (auto error = listen_once(a.binding, a.port, &bound)) {
      last_error = *error;
      continue;
    }
    const std::size_t table =
        options_.connection_table > 0 ? options_.connection_table : connection_table_from_descriptor_limit();
    keep_large_buffers_mapped();
    if (std::optional<std::string> failed = loop_->start(listen_fds_, table)) {
      close_listeners();
      return Result<Started>::error("HTTP server failed on all attempts: " + *failed);
    }
    return Started{bound, a.binding.has_value()};
  }
  return Result<Started>::error("HTTP server failed on all attempts: " + last_error);
}

void HTTPServer::stop() {
  loop_->close_listeners();
  close_listeners();
}

}  // namespace quorvane
