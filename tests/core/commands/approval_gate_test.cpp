/*
 * Drives ApprovalGate through its public calls and through the settings file it keeps. check()
 * lets a text through or returns a pending approval; decide() then settles that approval by its
 * id, and "always_approve" also adds its reason codes to the allowed ones. The mode and the
 * allowed codes live in approval.json, so tests read that file back or open another gate on it to
 * see what outlasts a restart. Where the age of an approval matters, the fixture's clock is moved
 * by hand. The tests that need a full disk mount a small tmpfs and are skipped when that cannot be
 * done.
 */
#include "commands/approval_gate.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "support/small_tmpfs.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempHome;
using test::write_text;

// Gives each test its own home folder and a settings path in it that holds nothing until a test or
// a gate writes there. `file` is built from `home`, so `home` has to stay declared before it.
class ApprovalGateTest : public ::testing::Test {
 protected:
  // Builds a new gate on the same file at each call, which is how a test imitates a restart. The
  // clock callback captures the fixture, so a gate must not outlive it; gates held in a test
  // body's locals meet this.
  std::unique_ptr<ApprovalGate> open() {
    return std::make_unique<ApprovalGate>(ApprovalGate::Options{
        .file = file, .now = [this] { return Date::from_reference(clock.load()); }});
  }
  // A file that does not parse gives a default Json, so the comparison fails normally instead of
  // reading an empty result.
  Json stored() { return json::parse(read_text(file)).value_or(Json()); }

  TempHome home;
  fs::path file = home.path() / "approval.json";
  // Read anew whenever a gate asks for the time, so assigning to it also moves time for gates that
  // are already open.
  std::atomic<double> clock{800'000'000.0};
};

// Keeps the order of the reasons, so a comparison also pins the order in which the gate lists
// them.
std::vector<std::string> reason_codes(const PendingApproval& a) {
  std::vector<std::string> out;
  for (const auto& r : a.reasons) out.push_back(r.code);
  return out;
}

// This gate is built without options and so is not given the fixture's `file`; the check that
// follows shows that nothing was created there.
TEST_F(ApprovalGateTest, DefaultsWithoutAFile) {
  ApprovalGate gate;
  EXPECT_EQ(gate.currentMode(), ApprovalMode::safe);
  EXPECT_TRUE(gate.check("list the files", std::nullopt, std::nullopt).allowed());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(gate.check("sudo ls", std::nullopt, std::nullopt).pending->reasons.size(), 1u);
}

TEST_F(ApprovalGateTest, LoadingTheFile) {
  struct Row {
    std::string content;
    ApprovalMode mode;
    bool sudo_allowed;
  };
  // A missing code list, a mode in other letter case and a list that is really a string each bring
  // back the defaults as a whole: the "sudo" beside "ASKALL" is not honoured either.
  const Row rows[] = {
      {R"({"mode":"askAll","alwaysAllowCodes":[]})", ApprovalMode::askAll, false},
      {R"({"mode":"auto","alwaysAllowCodes":["sudo","ask_all"]})", ApprovalMode::auto_, true},
      {R"({"mode":"askAll"})", ApprovalMode::safe, false},
      {R"({"mode":"ASKALL","alwaysAllowCodes":["sudo"]})", ApprovalMode::safe, false},
      {R"({"mode":"safe","alwaysAllowCodes":"sudo"})", ApprovalMode::safe, false},
      {R"(not json)", ApprovalMode::safe, false},
      // One unreadable element is skipped, not the whole list.
      {R"({"mode":"safe","alwaysAllowCodes":[1,"sudo"]})", ApprovalMode::safe, true},
  };
  for (const auto& row : rows) {
    write_text(file, row.content);
    auto gate = open();
    EXPECT_EQ(gate->currentMode(), row.mode) << row.content;
    // Safe mode is passed explicitly so that the result depends on the loaded codes alone: auto
    // would let the text through and askAll would hold it, whatever the list says.
    EXPECT_EQ(gate->check("sudo ls", ApprovalMode::safe, std::nullopt).allowed(), row.sudo_allowed) << row.content;
  }
}

TEST_F(ApprovalGateTest, UnknownCodesDisappearAtTheNextWriteAndTheFileIs0600) {
  write_text(file, R"({"mode":"safe","alwaysAllowCodes":["sudo","ask_all","bogus"]})");
  ::chmod(file.c_str(), 0644);
  auto gate = open();
  // Changing the mode is what causes the write; the new file loses "ask_all" and "bogus", keeps
  // "sudo", and goes from 0644 to 0600.
  gate->setMode(ApprovalMode::askAll);
  EXPECT_EQ(stored(), Json::parse(R"({"mode":"askAll","alwaysAllowCodes":["sudo"]})"));
  struct stat st {};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ApprovalGateTest, AnUnreadableFileIsKeptAsideBeforeItIsReplaced) {
  // `kept` says whether the load lost anything. The second row mixes a known code with an unknown
  // one and a number, so a partial loss counts as much as a file that does not parse.
  struct Row {
    std::string content;
    bool kept;
  };
  // Whatever the load dropped (the whole file, or codes it does not know)
  // is kept beside the file before the first write.
  const Row rows[] = {
      {"{broken", true},
      {R"({"mode":"safe","alwaysAllowCodes":["sudo","a_later_rule",3]})", true},
      {R"({"mode":"safe","alwaysAllowCodes":["sudo"]})", false},
  };
  for (const Row& row : rows) {
    // The rows share one folder. Without this clearing, the last row, which expects no copy, would
    // find the copies kept for the rows before it.
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
      if (e.path().filename().string().rfind("approval.json", 0) == 0) fs::remove(e.path());
    }
    write_text(file, row.content);
    auto gate = open();
    gate->setMode(ApprovalMode::auto_);
    EXPECT_EQ(stored()["mode"], "auto");
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
      if (e.path().filename().string().rfind("approval.json.corrupt-", 0) == 0) kept.push_back(read_text(e.path()));
    }
    // Contents are compared, not names, so whatever follows the dash in a copy's name is left
    // open, while a second copy or an altered one fails.
    EXPECT_EQ(kept, row.kept ? std::vector<std::string>{row.content} : std::vector<std::string>{}) << row.content;
  }
}

// Without room for the copy of a file whose load dropped something, the
// file stays as it was and the change is refused; once there is room,
// the next write keeps the copy and replaces the file.
TEST_F(ApprovalGateTest, AnUnreadableFileIsNotReplacedWithoutItsCopy) {
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(home.path() / "disk", 64 << 10, why);
  if (!disk) GTEST_SKIP() << why;
  const fs::path at = disk->folder() / "approval.json";
  const fs::path spare = disk->folder() / "spare";
  // A code this version does not know, in a file of 20 KB; with the spare
  // file there is room for a new settings file, none for a copy of this one.
  const std::string content =
      R"({"mode":"safe","alwaysAllowCodes":["sudo",")" + std::string(20 << 10, 'x') + R"("]})";
  // Of the 64 KiB, the spare takes 36 and the settings file a little over 20. Less than 8 KiB
  // remains: enough for a short new settings file, too little for another 20 KiB.
  write_text(spare, std::string(36 << 10, 's'));
  write_text(at, content);
  // Sorted because a directory is listed in no fixed order. Comparing the complete list also
  // catches a partial copy or a temporary file left behind by the refused write.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(disk->folder())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };

  ApprovalGate gate(ApprovalGate::Options{.file = at, .now = nullptr});
  EXPECT_FALSE(gate.setMode(ApprovalMode::askAll)) << "a mode that could not be saved is not taken";
  EXPECT_EQ(gate.currentMode(), ApprovalMode::safe);
  // Compared inside EXPECT_TRUE so that a mismatch prints 80 characters rather than the whole 20
  // KB text twice.
  EXPECT_TRUE(read_text(at) == content) << "replaced with " << read_text(at).substr(0, 80);
  EXPECT_EQ(names(), (std::vector<std::string>{"approval.json", "spare"}));

  // The same gate is used again: after the refused attempt it must still remember that a copy is
  // owed before the file may be replaced.
  fs::remove(spare);
  ASSERT_TRUE(gate.setMode(ApprovalMode::auto_));
  EXPECT_EQ(json::parse(read_text(at)).value_or(Json()), Json::parse(R"({"mode":"auto","alwaysAllowCodes":["sudo"]})"));
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(disk->folder())) {
    if (e.path().filename().string().rfind("approval.json.corrupt-", 0) == 0) kept.push_back(read_text(e.path()));
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0] == content);
}

TEST_F(ApprovalGateTest, SafeModeHoldsDangerAndAlwaysApproveRemembersItsCodes) {
  auto gate = open();
  auto held = gate->check("sudo apt update", std::nullopt, "conv_1");
  ASSERT_FALSE(held.allowed());
  EXPECT_EQ(held.pending->reasons, (std::vector<DangerHit>{{"sudo", "sudo"}}));
  EXPECT_EQ(held.pending->text, "sudo apt update");
  EXPECT_EQ(held.pending->conversationID, "conv_1");
  EXPECT_EQ(held.pending->id.rfind("apv_", 0), 0u);
  // Four characters are the "apv_" prefix, which leaves 36 after it.
  EXPECT_EQ(held.pending->id.size(), 40u);

  auto resolution = gate->decide(held.pending->id, "always_approve");
  ASSERT_TRUE(resolution);
  EXPECT_EQ(*resolution, (ApprovalGate::Resolution{"always_approve", "sudo apt update", {"sudo"}, "conv_1"}));
  EXPECT_EQ(stored(), Json::parse(R"({"mode":"safe","alwaysAllowCodes":["sudo"]})"));

  // No conversation is given this time, so the remembered code is seen to hold outside the
  // conversation it was approved in.
  EXPECT_TRUE(gate->check("sudo apt update", std::nullopt, std::nullopt).allowed());
  // An allowed code removes only its own reason. This text also has "sudo" in it, but the two
  // other hits still hold it and are the only ones listed.
  auto again = gate->check("sudo rm -rf /", std::nullopt, std::nullopt);
  ASSERT_FALSE(again.allowed());
  EXPECT_EQ(reason_codes(*again.pending), (std::vector<std::string>{"rm_root", "recursive_delete"}));

  // The codes survive a restart.
  auto reopened = open();
  EXPECT_TRUE(reopened->check("sudo ls", std::nullopt, std::nullopt).allowed());
}

// "always_approve" allows its codes only once the file holds them: on a full
// disk it is refused with the reason, nothing is allowed, the approval stays
// pending, and a restart finds no code allowed; with room again the same
// approval is taken and its codes hold after a restart.
TEST_F(ApprovalGateTest, AlwaysApproveWhoseCodesCannotBeSavedIsRefusedAndStaysPending) {
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(home.path() / "disk", 64 << 10, why);
  if (!disk) GTEST_SKIP() << why;
  const fs::path at = disk->folder() / "approval.json";
  auto gate = std::make_unique<ApprovalGate>(ApprovalGate::Options{.file = at, .now = nullptr});
  // Puts a file on the disk while there is room, so that the later failure concerns replacing an
  // existing file and the restarted gate has something to load.
  ASSERT_TRUE(gate->setMode(ApprovalMode::safe));
  auto held = gate->check("sudo apt update", std::nullopt, "conv_1");
  ASSERT_FALSE(held.allowed());

  disk->fill();
  std::string not_saved;
  EXPECT_FALSE(gate->decide(held.pending->id, "always_approve", &not_saved));
  EXPECT_TRUE(not_saved.starts_with("The always-approved codes could not be saved: ")) << not_saved;
  // Counted before the next check(), which holds an approval of its own and would make it two. It
  // is an ASSERT because the following line reads element 0.
  ASSERT_EQ(gate->pendingApprovals().size(), 1u) << "a refused approval is no longer pending";
  EXPECT_EQ(gate->pendingApprovals()[0].id, held.pending->id);
  EXPECT_FALSE(gate->check("sudo ls", std::nullopt, std::nullopt).allowed()) << "a code allowed in memory only";
  // A second gate knows only what the file holds, so this shows that the refused codes did not
  // reach the disk, whatever the first gate has in memory.
  EXPECT_FALSE(ApprovalGate(ApprovalGate::Options{.file = at, .now = nullptr})
                   .check("sudo ls", std::nullopt, std::nullopt)
                   .allowed());
  // The check above held one more approval; only the refused one is decided below.
  disk->free();
  auto resolution = gate->decide(held.pending->id, "always_approve");
  ASSERT_TRUE(resolution);
  EXPECT_EQ(resolution->text, "sudo apt update");
  EXPECT_TRUE(gate->check("sudo ls", std::nullopt, std::nullopt).allowed());
  EXPECT_TRUE(ApprovalGate(ApprovalGate::Options{.file = at, .now = nullptr})
                  .check("sudo ls", std::nullopt, std::nullopt)
                  .allowed());
}

TEST_F(ApprovalGateTest, AskAllHoldsEverythingWithTheOneAskAllReason) {
  auto gate = open();
  gate->setMode(ApprovalMode::askAll);
  for (const char* text : {"hello", "rm -rf /"}) {
    auto held = gate->check(text, std::nullopt, std::nullopt);
    ASSERT_FALSE(held.allowed()) << text;
    // The dangerous text gets the same single reason as "hello": in this mode the danger hits are
    // not reported.
    EXPECT_EQ(held.pending->reasons, (std::vector<DangerHit>{{"ask_all", ""}})) << text;
  }
  auto held = gate->check("hello", std::nullopt, std::nullopt);
  // The content is remembered and the file then removed, so that its return can only come from
  // decide() writing it.
  std::string before = read_text(file);
  ::unlink(file.c_str());
  auto resolution = gate->decide(held.pending->id, "always_approve");
  ASSERT_TRUE(resolution);
  EXPECT_EQ(resolution->reasonCodes, (std::vector<std::string>{"ask_all"}));
  // Nothing is added, but the file is written again.
  EXPECT_EQ(stored(), Json::parse(R"({"mode":"askAll","alwaysAllowCodes":[]})"));
  EXPECT_EQ(read_text(file), before);
}

TEST_F(ApprovalGateTest, ModeArgumentOverridesTheGlobalMode) {
  auto gate = open();
  gate->setMode(ApprovalMode::askAll);
  EXPECT_TRUE(gate->check("hello", ApprovalMode::auto_, std::nullopt).allowed());
  gate->setMode(ApprovalMode::auto_);
  EXPECT_FALSE(gate->check("hello", ApprovalMode::askAll, std::nullopt).allowed());
  // Without a mode argument the stored mode, now auto, applies, and even dangerous text passes.
  EXPECT_TRUE(gate->check("sudo rm -rf /", std::nullopt, std::nullopt).allowed());
}

TEST_F(ApprovalGateTest, DecideActions) {
  auto gate = open();
  auto held = gate->check("git reset --hard", std::nullopt, std::nullopt).pending;
  ASSERT_TRUE(held);
  // An unknown action leaves the approval where it is.
  EXPECT_FALSE(gate->decide(held->id, "Approve"));
  ASSERT_EQ(gate->pendingApprovals().size(), 1u);
  auto denied = gate->decide(held->id, "deny");
  ASSERT_TRUE(denied);
  // A denial hands back no text to run, but it still names the reasons the text was held for.
  EXPECT_EQ(*denied, (ApprovalGate::Resolution{"deny", std::nullopt, {"git_reset_hard"}, std::nullopt}));
  // The denial used the approval up, so a later decision on the same id finds nothing.
  EXPECT_FALSE(gate->decide(held->id, "approve"));
  EXPECT_FALSE(gate->decide("apv_unknown", "approve"));
  EXPECT_TRUE(gate->pendingApprovals().empty());
  // No mode was set and nothing was always approved, so no settings file was ever created; the
  // plain "approve" below does not create one either.
  EXPECT_FALSE(fs::exists(file));

  auto other = gate->check("sudo x", std::nullopt, std::nullopt).pending;
  auto approved = gate->decide(other->id, "approve");
  EXPECT_EQ(approved->text, "sudo x");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ApprovalGateTest, ListingPrunesAfter300SecondsOldestFirst) {
  auto gate = open();
  const double t0 = clock;
  auto first = gate->check("sudo a", std::nullopt, std::nullopt).pending;
  clock = t0 + 1;
  auto second = gate->check("sudo b", std::nullopt, std::nullopt).pending;
  clock = t0 + 2;
  auto third = gate->check("sudo c", std::nullopt, std::nullopt).pending;

  clock = t0 + 299;
  auto listed = gate->pendingApprovals();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, first->id);
  EXPECT_EQ(listed[1].id, second->id);
  EXPECT_EQ(listed[2].id, third->id);

  clock = t0 + 301;  // first is 301 s old, second exactly 300 s
  listed = gate->pendingApprovals();
  // An age of exactly 300 s is already too old, so only the third, 299 s old, is left.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, third->id);
  // The listing removed the approval for good rather than just leaving it out of the result.
  EXPECT_FALSE(gate->decide(first->id, "approve"));

  // Without a listing in between, an old approval can still be decided.
  clock = t0 + 402;
  // The approval is 400 s old here (402 - 2), well past the limit of the listing; decide() does
  // not turn it away for its age.
  EXPECT_TRUE(gate->decide(third->id, "approve"));
}

TEST_F(ApprovalGateTest, PendingApprovalJson) {
  PendingApproval a{"apv_X", "t", {{"sudo", "sudo"}}, Date::from_reference(12.5), std::nullopt};
  OrderedJson j = to_json(a);
  EXPECT_FALSE(j.contains("conversationID"));
  // The fractional time 12.5 is part of the comparison, so the round trip has to keep fractions of
  // a second.
  EXPECT_EQ(*decode_pending_approval(Json(j)), a);
  a.conversationID = "conv_1";
  EXPECT_EQ(*decode_pending_approval(Json(to_json(a))), a);
  // The one reason holds a code and nothing else; that makes the whole approval unreadable instead
  // of giving it a half-filled reason.
  EXPECT_FALSE(decode_pending_approval(Json::parse(R"({"id":"x","text":"t","reasons":[{"code":"c"}],"createdAt":1})")));
}

}  // namespace
}  // namespace quorvane
