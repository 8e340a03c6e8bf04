/*
 * Checks the exact text of the pairing link that build_pairing_url makes from a host, port, device
 * id, name and optional code. One table varies the code, the other the device name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/pairing_url.hpp"

namespace quorvane {
namespace {

TEST(PairingURL, CarriesTheQueryItemsInOrder) {
  struct Row {
    std::optional<std::string> code;
    const char* expected;
  };
  // An empty code is treated like an absent one: the whole "code" item is left out. The leading
  // zero of "042137" survives because the code is text.
  const std::vector<Row> rows = {
      {"042137",
       "quorvane://pair?host=192.168.1.20&port=8787&deviceId=qv_mac_0a1b2c3d&name=Studio&osType=mac&code=042137"},
      {"", "quorvane://pair?host=192.168.1.20&port=8787&deviceId=qv_mac_0a1b2c3d&name=Studio&osType=mac"},
      {std::nullopt, "quorvane://pair?host=192.168.1.20&port=8787&deviceId=qv_mac_0a1b2c3d&name=Studio&osType=mac"},
  };
  for (const Row& row : rows) {
    PairingURLParts parts{"192.168.1.20", 8787, "qv_mac_0a1b2c3d", "Studio", row.code};
    EXPECT_EQ(build_pairing_url(parts), row.expected) << row.code.value_or("<none>");
  }
}

TEST(PairingURL, DeviceNameIsPercentEncoded) {
  struct Row {
    const char* name;
    const char* encoded;
  };
  // Escapes are made per UTF-8 byte, so "é" becomes two and each Chinese character three. A space
  // is %20, not "+".
  const std::vector<Row> rows = {
      {"Studio Mac", "Studio%20Mac"},
      {"A&B=C", "A%26B%3DC"},
      {"C++ box", "C%2B%2B%20box"},
      {"café", "caf%C3%A9"},
      {"工作站", "%E5%B7%A5%E4%BD%9C%E7%AB%99"},
      {"#1 % done", "%231%20%25%20done"},
      {"a-b_c.d~e", "a-b_c.d~e"},
  };
  for (const Row& row : rows) {
    PairingURLParts parts{"10.0.0.2", 8788, "qv_mac_00000000", row.name, "123456"};
    EXPECT_EQ(build_pairing_url(parts), std::string("quorvane://pair?host=10.0.0.2&port=8788&deviceId=qv_mac_00000000&name=") +
                                            row.encoded + "&osType=mac&code=123456")
        << row.name;
  }
}

}  // namespace
}  // namespace quorvane
