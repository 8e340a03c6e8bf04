// A pairing is answered 200 only once the token it hands out is in
// "pairing.json": the file is read at each pairing, so one removed while the
// service runs is written again, and on a full disk that pairing answers 409
// and its code stays usable. While the file holds the token, a pairing
// writes nothing, and so needs no room.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/files.hpp"
#include "base/json.hpp"
#include "lan_api_on_small_disk.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::Auth;
using test::LanApiHarness;
using test::Reply;

/// The token "pairing.json" holds, or empty.
std::string token_in_file(const fs::path& file) {
  auto text = files::read_if_exists(file);
  if (!text) return {};
  return json::parse(*text).value_or(Json::object()).value("token", "");
}

/// The file's inode number, or 0 when it is missing: a rewrite (a new file
/// renamed into place) changes it.
ino_t inode_of(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

Reply pair(LanApiHarness& h, const std::string& code) {
  return h.send("POST", "/api/pair", Auth::none, Json{{"code", code}}.dump());
}

using LanApiPairingNotSaved = test::LanApiOnSmallDisk;

TEST_F(LanApiPairingNotSaved, APairingIsAnsweredOnlyOnceItsTokenIsOnDisk) {
  LanApiHarness& h = *h_;
  const fs::path file = h.home() / ".quorvane" / "pairing.json";
  ASSERT_EQ(token_in_file(file), h.token()) << "the harness's own pairing";
  struct Row {
    const char* name;
    bool removed;  // pairing.json removed while the service runs
    bool full;     // no room on the disk at the pairing
    int status;
  };
  const Row rows[] = {
      {"on disk, room", false, false, 200},
      {"on disk, full disk", false, true, 200},
      {"removed, room", true, false, 200},
      {"removed, full disk", true, true, 409},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ino_t before = inode_of(file);
    if (row.removed) {
      ASSERT_TRUE(fs::remove(file));
    }
    if (row.full) disk_->fill();
    const std::string code = h.pairing().regenerate_pairing_code();
    Reply answer = pair(h, code);
    EXPECT_EQ(answer.status, row.status) << answer.raw_body;
    if (row.status == 200) {
      EXPECT_EQ(answer.body.value("token", ""), h.token()) << answer.raw_body;
      EXPECT_EQ(token_in_file(file), h.token()) << "a pairing answered 200 whose token is not on disk";
      if (!row.removed) {
        EXPECT_EQ(inode_of(file), before) << "the token on disk was written again";
      }
    } else {
      EXPECT_EQ(answer.body["success"], false);
      const std::string error = answer.body.value("error", "");
      EXPECT_TRUE(error.starts_with("The pairing could not be saved: ")) << answer.raw_body;
      EXPECT_NE(error.find("No space left on device"), std::string::npos) << answer.raw_body;
      EXPECT_FALSE(fs::exists(file));
      // The code was not used up: with room again it pairs.
      disk_->free();
      Reply again = pair(h, code);
      EXPECT_EQ(again.status, 200) << again.raw_body;
      EXPECT_EQ(again.body.value("token", ""), h.token());
      EXPECT_EQ(token_in_file(file), h.token());
    }
    disk_->free();
    // A restart reads the token the phone holds: its requests go through.
    PairingStore restarted(h.home() / ".quorvane", std::make_shared<RealServiceClock>());
    HTTPRequest request;
    request.method = "GET";
    request.path = "/api/conversations";
    request.headers["authorization"] = "Bearer " + h.token();
    EXPECT_TRUE(restarted.authorize(request).allowed) << "the paired phone is refused after a restart";
    EXPECT_EQ(h.call("GET", "/api/conversations").status, 200);
  }
}

}  // namespace
}  // namespace quorvane
