/*
 * Builds the pairing link by appending encoded name and value pairs to a fixed prefix, so a "&" or
 * "=" inside a device name cannot end its item early.
 */
#include "desktop/pairing_url.hpp"

namespace quorvane {

namespace {

// "%" is not in the kept set, so text that is already encoded is encoded again: "%20" becomes
// "%2520".
bool keeps(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$'()*,;:@/?").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string percent_encode_query_value(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (keeps(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // The unsigned byte keeps both indexes within 0 to 15: "+" is 0x2B and becomes "%2B".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string build_pairing_url(const PairingURLParts& parts) {
  std::string url = "quorvane://pair?";
  auto item = [&url](std::string_view name, std::string_view value, bool first = false) {
    if (!first) url.push_back('&');
    url += percent_encode_query_value(name);
    url.push_back('=');
    url += percent_encode_query_value(value);
  };
  item("host", parts.host, true);
  item("port", std::to_string(parts.port));
  item("deviceId", parts.device_id);
  item("name", parts.device_name);
  item("osType", "mac");
  if (parts.code && !parts.code->empty()) item("code", *parts.code);
  return url;
}

}  // namespace quorvane
