#include "lan/pairing_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <regex>
#include <thread>
#include <set>

#include "base/json.hpp"
#include "request_signer.hpp"
#include "support/small_tmpfs.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

class PairingFixture : public ::testing::Test {
 protected:
  // A whole-second wall clock keeps the window's edges exact in decimal text.
  void SetUp() override { clock_->set_wall(Date::from_unix_seconds(1800000000)); }
  std::filesystem::path dir() const { return home_.path() / ".quorvane"; }
  std::filesystem::path file() const { return dir() / "pairing.json"; }
  std::unique_ptr<PairingStore> make() { return std::make_unique<PairingStore>(dir(), clock_); }
  std::string stored_token() const {
    auto j = json::parse(test::read_text(file()));
    return j ? j->value("token", "") : "";
  }
  std::vector<std::filesystem::path> corrupt_copies() const {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir())) {
      if (entry.path().filename().string().starts_with("pairing.json.corrupt-")) out.push_back(entry.path());
    }
    return out;
  }

  test::TempHome home_;
  std::shared_ptr<ManualServiceClock> clock_ = std::make_shared<ManualServiceClock>();
};

TEST_F(PairingFixture, TokenIsMadeOnceStoredPrivatelyAndReused) {
  auto store = make();
  std::string token = stored_token();
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto j = json::parse(test::read_text(file()));
  ASSERT_TRUE(j && (*j)["createdAt"].is_number());

  auto again = make();
  EXPECT_EQ(stored_token(), token);
  std::string code = again->issue_pairing_code();
  EXPECT_EQ(again->exchange(code), token);
}

TEST_F(PairingFixture, StoredTokenRules) {
  struct Row {
    const char* file;
    bool kept;
  };
  const std::string t40 = "ABCDEFGHIJ-klmnopqrs+tuvwxyz!0123456789:";
  const std::vector<Row> rows = {
      {R"({"token":"0123456789abcdef0123456789abcde","createdAt":1.5})", false},  // 31 characters
      {R"({"token":"0123456789abcdef0123456789abcdef0123"})", false},            // no createdAt
      {R"({"token":"0123456789abcdef0123456789abcdef0123","createdAt":"x"})", false},
      {"not json", false},
      {R"({"token":")" "ABCDEFGHIJ-klmnopqrs+tuvwxyz!0123456789:" R"(","createdAt":3})", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    test::write_text(file(), row.file);
    ::chmod(file().c_str(), 0644);
    auto store = make();
    const std::vector<std::filesystem::path> copies = corrupt_copies();
    if (row.kept) {
      EXPECT_EQ(stored_token(), t40);
      std::string code = store->issue_pairing_code();
      EXPECT_EQ(store->exchange(code), t40);
      EXPECT_TRUE(copies.empty());
    } else {
      EXPECT_TRUE(std::regex_match(stored_token(), std::regex("[0-9a-f]{64}")));
      struct stat st {};
      ::stat(file().c_str(), &st);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      // The bytes it replaced are kept beside it, as privately.
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(test::read_text(copies[0]), row.file);
      ::stat(copies[0].c_str(), &st);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    for (const auto& copy : copies) std::filesystem::remove(copy);
  }
}

// Without room for the copy of a damaged file, the file stays as it was and
// the new token serves this process only.
TEST_F(PairingFixture, DamagedFileIsNotReplacedWithoutItsCopy) {
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(home_.path() / "disk", 64 << 10, why);
  if (!disk) GTEST_SKIP() << why;
  const std::filesystem::path folder = disk->folder() / ".quorvane";
  std::filesystem::create_directories(folder);
  // Room for a new token file, none for a second copy of this one.
  const std::string damaged = "{\"token\":\"" + std::string(40 << 10, 'x');
  test::write_text(folder / "pairing.json", damaged);
  PairingStore store(folder, clock_);
  EXPECT_EQ(test::read_text(folder / "pairing.json"), damaged);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"pairing.json"});
  // A pairing with a token that is not on disk is refused, and the code
  // stays usable; once the token can be stored it is answered.
  std::string code = store.issue_pairing_code();
  std::string not_saved;
  EXPECT_FALSE(store.exchange(code, &not_saved));
  EXPECT_TRUE(not_saved.starts_with("The pairing could not be saved: ")) << not_saved;
  EXPECT_EQ(test::read_text(folder / "pairing.json"), damaged);
  std::filesystem::remove(folder / "pairing.json");
  std::optional<std::string> token = store.exchange(code);
  ASSERT_TRUE(token);
  EXPECT_TRUE(std::regex_match(*token, std::regex("[0-9a-f]{64}")));
  auto j = json::parse(test::read_text(folder / "pairing.json"));
  EXPECT_EQ(j ? j->value("token", "") : "", *token);
}

// A token that could not be stored when the store was made (a full disk) is
// stored by the first pairing, which is answered only once it is: while the
// disk is full the pairing is refused, nothing is paired and the code stays;
// with room again the same code pairs the phone with the token a restart
// reads.
TEST_F(PairingFixture, APairingIsAnsweredOnlyOnceItsTokenIsOnDisk) {
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(home_.path() / "disk", 64 << 10, why);
  if (!disk) GTEST_SKIP() << why;
  const std::filesystem::path folder = disk->folder() / ".quorvane";
  std::filesystem::create_directories(folder);
  disk->fill();
  PairingStore store(folder, clock_);
  EXPECT_FALSE(std::filesystem::exists(folder / "pairing.json"));
  const std::string code = store.issue_pairing_code();
  for (int i = 0; i < 2; ++i) {
    std::string not_saved;
    EXPECT_FALSE(store.exchange(code, &not_saved));
    EXPECT_NE(not_saved.find(std::strerror(ENOSPC)), std::string::npos) << not_saved;
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "pairing.json"));

  disk->free();
  std::optional<std::string> token = store.exchange(code);
  ASSERT_TRUE(token);
  auto j = json::parse(test::read_text(folder / "pairing.json"));
  EXPECT_EQ(j ? j->value("token", "") : "", *token);
  PairingStore restarted(folder, clock_);
  EXPECT_EQ(restarted.exchange(restarted.issue_pairing_code()), token) << "the phone is unpaired after a restart";
}

// A file replaced while the service runs (a backup put back, a copy from
// elsewhere) holds a token that is not the one in use: a pairing stores the
// token it answers before answering, so the phone is still paired after a
// restart.
TEST_F(PairingFixture, APairingStoresItsTokenOverAFileReplacedMeanwhile) {
  auto store = make();
  const std::string token = stored_token();
  const std::string other = std::string(64, 'b');
  const std::filesystem::path backup = dir() / "pairing.json.backup";
  test::write_text(backup, R"({"token":")" + other + R"(","createdAt":1700000000})");
  std::filesystem::rename(backup, file());
  ASSERT_EQ(stored_token(), other);

  std::optional<std::string> answered = store->exchange(store->issue_pairing_code());
  ASSERT_TRUE(answered);
  EXPECT_EQ(*answered, token);
  EXPECT_EQ(stored_token(), token) << "the file holds a token the phone was not given";
  auto restarted = make();
  EXPECT_EQ(restarted->exchange(restarted->issue_pairing_code()), token) << "the phone is unpaired after a restart";
}

// A damaged file whose copy is made but whose replacement fails (here a
// link into a full disk) is kept aside once: pairings refused meanwhile
// leave no further copies, and the one that is answered stores the token.
TEST_F(PairingFixture, ADamagedFileIsKeptOnceHoweverManyPairingsAreRefused) {
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(home_.path() / "disk", 64 << 10, why);
  if (!disk) GTEST_SKIP() << why;
  const std::filesystem::path target = disk->folder() / "pairing.json";
  test::write_text(target, "not json");
  std::filesystem::create_directories(dir());
  std::filesystem::create_symlink(target, file());
  disk->fill();
  PairingStore store(dir(), clock_);
  const std::string code = store.issue_pairing_code();
  for (int i = 0; i < 3; ++i) {
    std::string not_saved;
    EXPECT_FALSE(store.exchange(code, &not_saved));
    EXPECT_NE(not_saved.find(std::strerror(ENOSPC)), std::string::npos) << not_saved;
  }
  EXPECT_EQ(test::read_text(target), "not json");
  std::vector<std::filesystem::path> copies = corrupt_copies();
  ASSERT_EQ(copies.size(), 1u) << "a refused pairing left a copy behind";
  EXPECT_EQ(test::read_text(copies[0]), "not json");

  disk->free();
  std::optional<std::string> token = store.exchange(code);
  ASSERT_TRUE(token);
  EXPECT_EQ(stored_token(), *token);
  EXPECT_EQ(corrupt_copies().size(), 1u);
}

// Beside another owner of the folder the store writes nothing, a pairing
// neither: the token it answers is its own, the folder stays as it was.
TEST_F(PairingFixture, AStoreThatMayNotWriteNeverStoresItsToken) {
  std::filesystem::create_directories(dir());
  PairingStore store(dir(), clock_, /*may_write=*/false);
  std::optional<std::string> token = store.exchange(store.issue_pairing_code());
  ASSERT_TRUE(token);
  EXPECT_TRUE(std::regex_match(*token, std::regex("[0-9a-f]{64}")));
  EXPECT_FALSE(std::filesystem::exists(file())) << "the other owner's folder was written";
}

TEST_F(PairingFixture, CodeLivesSixHundredSecondsOnTheMonotonicClock) {
  auto store = make();
  EXPECT_FALSE(store->pairing_code_expiry());
  std::string code = store->issue_pairing_code();
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6}")));
  Date shown = *store->pairing_code_expiry();
  EXPECT_NEAR(shown.seconds_since(clock_->wall_now()), 600.0, 0.01);

  // Setting the wall clock back or forward does not age the code.
  clock_->set_wall(clock_->wall_now().adding(-86400));
  clock_->advance(599);
  EXPECT_EQ(store->issue_pairing_code(), code);
  EXPECT_EQ(store->pairing_code_expiry(), shown);

  clock_->advance(1);  // 600 s
  EXPECT_FALSE(store->exchange(code));
  EXPECT_TRUE(store->pairing_code_expiry());  // an expired code keeps its past expiry
  std::string next = store->issue_pairing_code();
  EXPECT_TRUE(store->exchange(next));
}

TEST_F(PairingFixture, CodeIsExchangedOnceAndTrimmed) {
  auto store = make();
  std::string code = store->issue_pairing_code();
  clock_->advance(599);
  EXPECT_FALSE(store->exchange(""));
  EXPECT_EQ(store->exchange("  " + code + "\n"), stored_token());
  EXPECT_FALSE(store->exchange(code));
  EXPECT_FALSE(store->pairing_code_expiry());
  EXPECT_NE(store->regenerate_pairing_code(), "");
}

TEST_F(PairingFixture, FiveWrongCodesVoidTheCode) {
  auto store = make();
  std::string code = store->issue_pairing_code();
  std::string wrong = code == "000000" ? "000001" : "000000";
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(store->exchange(wrong));
  EXPECT_TRUE(store->exchange(code));  // four failures leave it working

  code = store->issue_pairing_code();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(store->exchange(wrong));
  EXPECT_FALSE(store->exchange(code));
  EXPECT_FALSE(store->pairing_code_expiry());
  std::string fresh = store->issue_pairing_code();  // a new code starts a new count
  EXPECT_EQ(store->exchange(fresh), stored_token());
}

TEST_F(PairingFixture, CodesAreSixDigitsWithLeadingZerosAndSpreadOut) {
  auto store = make();
  std::set<std::string> seen;
  bool leading_zero = false;
  for (int i = 0; i < 3000; ++i) {
    std::string c = store->regenerate_pairing_code();
    ASSERT_EQ(c.size(), 6u);
    leading_zero = leading_zero || c[0] == '0';
    seen.insert(c);
  }
  EXPECT_TRUE(leading_zero);  // about 10% of codes start with 0
  EXPECT_GT(seen.size(), 2900u);
}

TEST(PairingConstantTime, Equality) {
  EXPECT_TRUE(PairingStore::constant_time_equals("abc", "abc"));
  EXPECT_FALSE(PairingStore::constant_time_equals("abc", "abd"));
  EXPECT_FALSE(PairingStore::constant_time_equals("abc", "abcd"));
  EXPECT_FALSE(PairingStore::constant_time_equals("", ""));
}

HTTPRequest req(std::string method, std::map<std::string, std::string> headers) {
  HTTPRequest r;
  r.method = std::move(method);
  r.path = "/api/x";
  r.headers = std::move(headers);
  return r;
}

TEST_F(PairingFixture, AuthorisationRules) {
  auto store = make();
  const std::string token = stored_token();
  const Date now = clock_->wall_now();
  auto ts = [&](double offset) { return std::to_string(now.unix_seconds() + offset); };
  const std::string bearer = "Bearer " + token;

  struct Row {
    const char* name;
    HTTPRequest request;
    const char* refusal;  // nullptr: allowed
  };
  const std::vector<Row> rows = {
      {"no header", req("GET", {}), "missing bearer token"},
      {"word only", req("GET", {{"authorization", "Bearer"}}), "missing bearer token"},
      {"seven characters", req("GET", {{"authorization", "Bearer "}}), "missing bearer token"},
      {"tab instead of space", req("GET", {{"authorization", "Bearer\t" + token}}), "missing bearer token"},
      {"other scheme", req("GET", {{"authorization", "Basic " + token}}), "missing bearer token"},
      {"wrong token", req("GET", {{"authorization", "Bearer x"}}), "invalid token"},
      {"only spaces after the word", req("GET", {{"authorization", "Bearer    "}}), "invalid token"},
      {"any letter case, extra spaces", req("GET", {{"authorization", "bEaReR   " + token}}), nullptr},
      {"GET needs no timestamp or nonce", req("GET", {{"authorization", bearer}}), nullptr},
      {"lower-case get is not GET", req("get", {{"authorization", bearer}}), "missing timestamp/nonce"},
      {"POST without timestamp", req("POST", {{"authorization", bearer}, {"x-quorvane-nonce", "n1"}}),
       "missing timestamp/nonce"},
      {"POST with unreadable timestamp",
       req("POST", {{"authorization", bearer}, {"x-quorvane-timestamp", "12:00"}, {"x-quorvane-nonce", "n1"}}),
       "missing timestamp/nonce"},
      {"POST without nonce", req("POST", {{"authorization", bearer}, {"x-quorvane-timestamp", ts(0)}}),
       "missing timestamp/nonce"},
      {"POST with empty nonce",
       req("POST", {{"authorization", bearer}, {"x-quorvane-timestamp", ts(0)}, {"x-quorvane-nonce", ""}}),
       "missing timestamp/nonce"},
      {"bad token comes before a missing nonce", req("POST", {{"authorization", "Bearer nope"}}), "invalid token"},
      {"timestamp 120 s old passes",
       req("POST", {{"authorization", bearer}, {"x-quorvane-timestamp", ts(-120)}, {"x-quorvane-nonce", "a"}}),
       nullptr},
      {"timestamp 120.001 s old is stale",
       req("POST", {{"authorization", bearer}, {"x-quorvane-timestamp", ts(-120.001)}, {"x-quorvane-nonce", "b"}}),
       "stale request"},
      {"timestamp 100 s ahead passes",
       req("POST", {{"authorization", bearer}, {"x-quorvane-timestamp", ts(100)}, {"x-quorvane-nonce", "c"}}),
       nullptr},
      {"timestamp 121 s ahead is stale",
       req("POST", {{"authorization", bearer}, {"x-quorvane-timestamp", ts(121)}, {"x-quorvane-nonce", "d"}}),
       "stale request"},
      {"not-a-number timestamp is stale",
       req("POST", {{"authorization", bearer}, {"x-quorvane-timestamp", "nan"}, {"x-quorvane-nonce", "e"}}),
       "stale request"},
      {"timestamp beyond the range of a number is stale",
       req("POST", {{"authorization", bearer}, {"x-quorvane-timestamp", "1e400"}, {"x-quorvane-nonce", "e2"}}),
       "stale request"},
      {"timestamp too small for a number is stale",
       req("POST", {{"authorization", bearer}, {"x-quorvane-timestamp", "1e-400"}, {"x-quorvane-nonce", "e3"}}),
       "stale request"},
      {"two signs are not a number",
       req("POST", {{"authorization", bearer}, {"x-quorvane-timestamp", "+-" + ts(0)}, {"x-quorvane-nonce", "e4"}}),
       "missing timestamp/nonce"},
      {"fresh nonce", req("PATCH", {{"authorization", bearer}, {"x-quorvane-timestamp", ts(0)}, {"x-quorvane-nonce", "f"}}),
       nullptr},
      {"replayed nonce",
       req("DELETE", {{"authorization", bearer}, {"x-quorvane-timestamp", ts(1)}, {"x-quorvane-nonce", "f"}}),
       "replayed nonce"},
      {"a refused request does not use up its nonce",
       req("POST", {{"authorization", bearer}, {"x-quorvane-timestamp", ts(0)}, {"x-quorvane-nonce", "b"}}), nullptr},
      {"nonce of 128 bytes",
       req("POST", {{"authorization", bearer}, {"x-quorvane-timestamp", ts(0)}, {"x-quorvane-nonce", std::string(128, 'n')}}),
       nullptr},
      {"nonce of 129 bytes counts as missing",
       req("POST", {{"authorization", bearer}, {"x-quorvane-timestamp", ts(0)}, {"x-quorvane-nonce", std::string(129, 'n')}}),
       "missing timestamp/nonce"},
      {"a request head's worth of nonce counts as missing",
       req("POST",
           {{"authorization", bearer}, {"x-quorvane-timestamp", ts(0)}, {"x-quorvane-nonce", std::string(1 << 20, 'n')}}),
       "missing timestamp/nonce"},
  };
  for (const Row& row : rows) {
    // Screening a head decides alike and remembers nothing, so the
    // decision that follows is unchanged by it.
    // The token alone is judged the way the first two checks judge it.
    const bool token_refused = row.refusal != nullptr && (std::string(row.refusal) == "missing bearer token" ||
                                                          std::string(row.refusal) == "invalid token");
    EXPECT_EQ(store->carries_valid_token(row.request), !token_refused) << row.name;
    PairingStore::Decision screened = store->screen(row.request);
    EXPECT_EQ(screened.allowed, row.refusal == nullptr) << row.name;
    EXPECT_EQ(screened.message, row.refusal == nullptr ? "" : row.refusal) << row.name;
    PairingStore::Decision d = store->authorize(row.request);
    if (row.refusal == nullptr) {
      EXPECT_TRUE(d.allowed) << row.name << ": " << d.message;
    } else {
      EXPECT_FALSE(d.allowed) << row.name;
      EXPECT_EQ(d.status, 401) << row.name;
      EXPECT_EQ(d.message, row.refusal) << row.name;
    }
  }
}

TEST_F(PairingFixture, NoncesAreForgottenAfterTheWindowAndTheCacheIsHalved) {
  auto store = make();
  test::RequestSigner signer{stored_token()};
  HTTPRequest r = signer.sign(req("POST", {}), clock_->wall_now());
  ASSERT_TRUE(store->authorize(r).allowed);
  clock_->advance(119.5);
  r.headers["x-quorvane-timestamp"] = std::to_string(clock_->wall_now().unix_seconds());
  EXPECT_EQ(store->authorize(r).message, "replayed nonce");
  clock_->advance(0.5);  // 120 s after it was first accepted
  EXPECT_TRUE(store->authorize(r).allowed);

  // 2,049 young nonces: the next request drops the 1,024 oldest first.
  clock_->advance(200);
  for (int i = 0; i < 2049; ++i) {
    clock_->advance(0.0078125);
    ASSERT_TRUE(store->authorize(signer.sign(req("POST", {}), clock_->wall_now())).allowed);
  }
  // The cache is trimmed only when the next request reaches its nonce check.
  EXPECT_EQ(store->nonce_count_for_testing(), 2049u);
  ASSERT_TRUE(store->authorize(signer.sign(req("POST", {}), clock_->wall_now())).allowed);
  EXPECT_EQ(store->nonce_count_for_testing(), 2049u - 1024u + 1u);
}

TEST_F(PairingFixture, RequestStampedAheadCannotBeReplayedWhileItsTimestampIsValid) {
  auto store = make();
  test::RequestSigner signer{stored_token()};
  HTTPRequest ahead = signer.sign(req("POST", {}), clock_->wall_now().adding(100));
  ASSERT_TRUE(store->authorize(ahead).allowed);
  clock_->advance(150);  // past the nonce window, timestamp only 50 s old
  EXPECT_EQ(store->authorize(ahead).message, "replayed nonce");
  clock_->advance(71);  // now the timestamp itself is stale
  EXPECT_EQ(store->authorize(ahead).message, "stale request");
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST_F(PairingFixture, ConcurrentRequestsWithOneNonceAllowExactlyOne) {
  auto store = make();
  test::RequestSigner signer{stored_token()};
  HTTPRequest shared_request = signer.sign(req("POST", {}), clock_->wall_now());
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        if (store->authorize(shared_request).allowed) ++allowed;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(allowed.load(), 1);
}

}  // namespace
}  // namespace quorvane
