// The pairing URL a phone scans from the QR code:
// quorvane://pair?host=…&port=…&deviceId=…&name=…&osType=mac[&code=…].
// Pure functions; share freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

struct PairingURLParts {
  std::string host;        ///< the LAN IPv4 address
  std::uint16_t port = 0;  ///< the LAN API port
  std::string device_id;
  std::string device_name;
  std::optional<std::string> code;  ///< left out when absent or empty
};

/// The URL text with the query items "host", "port", "deviceId", "name",
/// "osType" ("mac") and, for a non-empty code, "code", in that order. Values
/// are percent-encoded for a query item (`percent_encode_query_value`).
std::string build_pairing_url(const PairingURLParts& parts);

/// Percent-encodes every byte except letters, digits, "-._~" and
/// "!$'()*,;:@/?": the query-component set without the item separators "&"
/// and "=", and without "+", which form decoders read as a space. UTF-8
/// bytes are encoded one by one ("é" becomes "%C3%A9").
std::string percent_encode_query_value(std::string_view value);

}  // namespace quorvane
