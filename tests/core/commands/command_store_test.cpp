/*
 * Checks how a command record is turned into JSON and back, and how the store keeps such records
 * as one file per id in a folder. The record tests work purely in memory, while the store tests
 * plant or save files in a temporary home, then compare what the store returns with what is on
 * disk. Constructing a store is itself a step under test, because it creates the folder, loads the
 * records and finishes those left open. Files must therefore be planted before the store is built.
 */
#include "commands/command_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempHome;
using test::write_text;

// A well-formed command id; `tag` (up to 12 hexadecimal digits) tells records apart.
std::string cmd(const std::string& tag) {
  // Zeros pad the tag to the last group's 12 digits, so "ABC" becomes "000000000ABC". A tag longer
  // than 12 would wrap the unsigned subtraction and make the string constructor throw.
  return "cmd_E621E1F8-C36C-495A-93FC-" + std::string(12 - tag.size(), '0') + tag;
}

// Sets just the required fields and leaves the optional ones absent, so a test that compares whole
// records also notices an optional field set by mistake. The id is not checked here, which lets
// tests pass malformed ones.
CommandInfo make_record(const std::string& id, double created, CommandStatus status = CommandStatus::queued) {
  CommandInfo info;
  info.command_id = id;
  info.session_id = "S";
  // The spaces at both ends make whole-record comparisons fail if saving or loading ever trims the
  // text.
  info.text = " hello ";
  info.created_at = Date::from_reference(created);
  info.status = status;
  return info;
}

mode_t mode_of(const fs::path& p) {
  // Zero-initialised so that a failed stat yields mode 0, which matches none of the modes the
  // tests expect.
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so a stray special bit
  // also breaks an equality check against 0700 or 0600.
  return st.st_mode & 07777;
}

TEST(CommandStatusTest, RawValuesRoundTripExactly) {
  for (auto s : {CommandStatus::queued, CommandStatus::sent, CommandStatus::working, CommandStatus::completed,
                 CommandStatus::completedWithRaw, CommandStatus::failed}) {
    EXPECT_EQ(command_status_from_raw(raw_value(s)), s);
  }
  EXPECT_EQ(raw_value(CommandStatus::completedWithRaw), "completed_with_raw");
  // Matching is exact: case counts, and the enumerator's own spelling "completedWithRaw" is
  // refused because the stored form is "completed_with_raw".
  for (const char* bad : {"running", "Queued", "completedWithRaw", ""}) {
    EXPECT_FALSE(command_status_from_raw(bad).has_value()) << bad;
  }
}

TEST(CommandInfoTest, MinimalRecordEncodesExactlyTheFiveRequiredKeys) {
  OrderedJson j = to_json(make_record("cmd_A", 12.5));
  std::vector<std::string> keys;
  // Keys are collected in iteration order, so the comparison pins their sequence as well as their
  // presence. Unset optional fields must be left out, not written as null.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"commandId", "sessionId", "text", "createdAt", "status"}));
  EXPECT_EQ(j["createdAt"], 12.5);
  EXPECT_EQ(j["status"], "queued");
}

TEST(CommandInfoTest, FullRecordRoundTrips) {
  // The fractions used here (.25, .5, .75) are exact in binary, so the equality check at the end
  // needs no tolerance.
  CommandInfo info = make_record("cmd_B", 800000000.25, CommandStatus::failed);
  info.response = "r";
  info.raw_output = "raw/x";
  info.error = "e";
  info.failure_reason = "rate_limited";
  info.model_id = "gpt";
  info.conversation_id = "conv_1";
  info.duration = 3.75;
  info.completed_at = Date::from_reference(800000010.5);
  auto back = parse_command(encode_command(info));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, info);
}

// The direct encoder and the generic JSON dump must agree byte for byte, so a change to the field
// order, escaping or number format of one has to be made in the other.
TEST(CommandInfoTest, FileTextIsTheGeneralEncodersBytesAndCopiesShareTheText) {
  CommandInfo minimal = make_record("cmd_C", 787398123.0);
  CommandInfo full = make_record("cmd_D", 787398123.4567, CommandStatus::completedWithRaw);
  // Mixes a newline, quotes, a backslash, a tab, valid two-byte UTF-8 and the invalid byte 0xFF.
  // The test does not fix how the bad byte is written, only that both encoders treat it alike.
  full.text = "line\n\"quoted\" \\ tab\t caf\xc3\xa9 bad \xff";
  full.response = "answer \u2713";
  full.raw_output = "raw\r\n";
  // An empty error is present, not absent, so its key still has to appear in both encodings.
  full.error = "";
  full.failure_reason = "unknown";
  full.model_id = "m";
  full.conversation_id = "conv_X";
  full.duration = 0.1;
  full.completed_at = Date::from_reference(787398200.0);
  for (const CommandInfo& info : {minimal, full}) {
    SCOPED_TRACE(info.command_id);
    EXPECT_EQ(encode_command(info), json::dump(to_json(info)));
    // Starting from a non-empty buffer shows that append_command adds to the string and does not
    // overwrite it.
    std::string appended = "x";
    append_command(appended, info);
    EXPECT_EQ(appended, "x" + encode_command(info));
  }
  CommandInfo copy = full;
  // Copying a record must share the text's storage instead of duplicating it, and equality must
  // still hold between the two copies.
  EXPECT_TRUE(copy.text.shares_with(full.text));
  EXPECT_EQ(copy, full);
}

TEST(CommandInfoTest, DecodingFailures) {
  struct Row {
    const char* json;
  };
  // In order, the rows before the time cases have a missing required key, a string where a number
  // is needed, an unknown status and a wrongly typed optional field. The last two are valid JSON
  // that is not an object and JSON that is cut short.
  const Row rows[] = {
      {R"({"sessionId":"s","text":"t","createdAt":1,"status":"queued"})"},
      {R"({"commandId":"c","sessionId":"s","text":"t","createdAt":"1","status":"queued"})"},
      {R"({"commandId":"c","sessionId":"s","text":"t","createdAt":1,"status":"running"})"},
      {R"({"commandId":"c","sessionId":"s","text":"t","createdAt":1,"status":"queued","duration":"x"})"},
      // Times no clock can show are unreadable values.
      {R"({"commandId":"c","sessionId":"s","text":"t","createdAt":1e300,"status":"queued"})"},
      {R"({"commandId":"c","sessionId":"s","text":"t","createdAt":6.7e16,"status":"queued"})"},
      {R"({"commandId":"c","sessionId":"s","text":"t","createdAt":1,"status":"queued","completedAt":-1e300})"},
      {R"([1,2])"},
      {R"({"commandId":)"},
  };
  for (const auto& row : rows) EXPECT_FALSE(parse_command(row.json)) << row.json;
  // Null in an optional field is accepted, unlike a value of the wrong type such as the string
  // duration above.
  EXPECT_TRUE(parse_command(R"({"commandId":"c","sessionId":"s","text":"t","createdAt":1,"status":"queued",)"
                            R"("response":null})"));
}

class CommandStoreTest : public ::testing::Test {
 protected:
  // Must stay declared before dir, whose initialiser calls home.path(); members are initialised in
  // declaration order.
  TempHome home;
  // Only a path at this point. Tests that plant files create the folder first, and the others
  // leave that to the store.
  fs::path dir = home.path() / "cmds";
};

TEST_F(CommandStoreTest, EmptyFolderGivesNoRecords) {
  CommandStore store(dir);
  EXPECT_TRUE(store.all().empty());
  EXPECT_TRUE(fs::is_directory(dir));
  // Only the owner may list or enter the folder.
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST_F(CommandStoreTest, DefaultFolderIsInsideTheDataFolder) {
  CommandStore store;
  EXPECT_EQ(store.directory(), home.path() / ".quorvane" / "commands");
  // The parent data folder must be private too, not just the commands folder inside it.
  EXPECT_EQ(mode_of(home.path() / ".quorvane"), 0700u);
}

TEST_F(CommandStoreTest, LoadKeysByRecordIdAndSkipsWhatItCannotRead) {
  fs::create_directories(dir);
  // The only file expected to load: its extension is exactly ".json", its content parses and its
  // name equals the record's id. Each other file breaks one of these conditions, for instance
  // ".JSON" in capitals for B.
  write_text(dir / (cmd("A") + ".json"), encode_command(make_record(cmd("A"), 5, CommandStatus::completed)));
  write_text(dir / (cmd("B") + ".JSON"), encode_command(make_record(cmd("B"), 1, CommandStatus::completed)));
  write_text(dir / (cmd("C") + ".txt"), encode_command(make_record(cmd("C"), 1, CommandStatus::completed)));
  write_text(dir / cmd("D"), encode_command(make_record(cmd("D"), 1, CommandStatus::completed)));
  write_text(dir / "broken.json", "{not json");
  write_text(dir / (cmd("E") + ".json"),
             R"({"commandId":")" + cmd("E") + R"(","sessionId":"s","text":"t","createdAt":1,"status":"running"})");
  // A well-formed id under another file's name is not this file's record.
  const std::string misnamed = encode_command(make_record(cmd("F"), 2, CommandStatus::working));
  // The record is still in the working state, so if it were loaded the store would finish it and
  // write it under its own id. The check that no such file exists relies on this.
  write_text(dir / "a.json", misnamed);
  CommandStore store(dir);
  ASSERT_EQ(store.all().size(), 1u);
  EXPECT_TRUE(store.get(cmd("A")).has_value());
  EXPECT_FALSE(store.get(cmd("F")).has_value());
  // The file's name must not serve as a key either when the id inside differs from it.
  EXPECT_FALSE(store.get("a").has_value());
  // Nothing it skipped is touched, nor written under the record's own id.
  EXPECT_EQ(read_text(dir / "broken.json"), "{not json");
  EXPECT_EQ(read_text(dir / "a.json"), misnamed);
  EXPECT_FALSE(fs::exists(dir / (cmd("F") + ".json")));
}

TEST_F(CommandStoreTest, IdsThatAreNotSafeFileNamesNeverBecomePaths) {
  // Each record is left open, so loading one would finish it and write it
  // under its id: outside the folder for a path-like id.
  struct Row {
    const char* name;
    std::string file;
    std::string id;
  };
  // Joined to the folder, "../x" would land in the home as x.json, and an absolute id would
  // replace the folder altogether, since path joining drops the left side. In the last three rows
  // the file name is the id plus ".json", so a name comparison alone would let them through; the
  // id itself has to be refused.
  const Row rows[] = {
      {"climbs out of the folder", "x.json", "../x"},
      {"absolute path", "abs.json", (fs::path(home.path()) / "abs").string()},
      {"climbs out behind a valid prefix", cmd("1") + ".json", cmd("1") + "/../../../y"},
      {"empty id", ".json", ""},
      {"hidden name", ".cmd_H.json", ".cmd_H"},
      {"control character", "cmd_\x01.json", "cmd_\x01"},
  };
  for (const auto& row : rows) {
    // Each row starts with an empty folder, so neither a planted file nor a stray x.json from the
    // previous row can affect its checks.
    fs::remove_all(home.path() / "cmds");
    fs::remove_all(home.path() / "x.json");
    fs::create_directories(dir);
    CommandInfo info = make_record(row.id, 1, CommandStatus::working);
    const std::string text = encode_command(info);
    write_text(dir / row.file, text);
    CommandStore store(dir);
    EXPECT_TRUE(store.all().empty()) << row.name;
    EXPECT_FALSE(store.get(row.id)) << row.name;
    EXPECT_EQ(read_text(dir / row.file), text) << row.name;
    EXPECT_FALSE(fs::exists(home.path() / "x.json")) << row.name;
    EXPECT_FALSE(fs::exists(home.path() / "abs.json")) << row.name;
    EXPECT_FALSE(fs::exists(home.path() / "y.json")) << row.name;
    std::size_t files = 0;
    // The recursive walk counts subfolders as well, so a total of 1 means that only the planted
    // file is there.
    for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 1u) << row.name;

    // Saving such a record stores and writes nothing; lookups by it find nothing.
    store.save(info);
    // The refusal covers memory as well as disk: the record must not appear in the listing even
    // though save was called with it.
    EXPECT_TRUE(store.all().empty()) << row.name;
    EXPECT_FALSE(store.update_status(row.id, CommandStatus::failed)) << row.name;
    EXPECT_FALSE(store.finish(row.id, CommandStatus::failed)) << row.name;
    EXPECT_FALSE(fs::exists(home.path() / "x.json")) << row.name;
    EXPECT_FALSE(fs::exists(home.path() / "abs.json")) << row.name;
  }
  // A lower-case UUID is a well-formed id.
  fs::remove_all(dir);
  CommandStore store(dir);
  const std::string lower = "cmd_e621e1f8-c36c-495a-93fc-000000000001";
  store.save(make_record(lower, 1));
  EXPECT_TRUE(store.get(lower));
  EXPECT_TRUE(fs::exists(dir / (lower + ".json")));
}

// A record is found by its file's name: one named after its id is taken
// whatever the id's form, ends as interrupted like any record left open,
// and is written back under that same name.
TEST_F(CommandStoreTest, ARecordNamedAfterItsIdIsTakenWhateverTheIdsForm) {
  // None of these has the shape of "cmd_" followed by a hyphenated UUID: they vary in prefix case,
  // hyphens and overall form. Each is still a plain file name, which is what loading asks for.
  const std::string ids[] = {"cmd_WORKING", "cmd_X", "CMD_E621E1F8-C36C-495A-93FC-000000000001",
                             "cmd_E621E1F8C36C495A93FC000000000001", "plain"};
  for (const std::string& id : ids) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    write_text(dir / (id + ".json"), encode_command(make_record(id, 1, CommandStatus::working)));
    {
      // The inner scope destroys the store before the folder is inspected, so the checks below see
      // what was left on disk.
      CommandStore store(dir);
      ASSERT_EQ(store.all().size(), 1u) << id;
      std::optional<CommandInfo> info = store.get(id);
      ASSERT_TRUE(info) << id;
      EXPECT_EQ(info->status, CommandStatus::failed) << id;
      EXPECT_EQ(info->error, std::string(CommandStore::kInterruptedError)) << id;
    }
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
    // Finishing the record must replace its file, leaving no second or temporary file beside it.
    EXPECT_EQ(files, 1u) << id;
    auto on_disk = parse_command(read_text(dir / (id + ".json")));
    ASSERT_TRUE(on_disk) << id;
    EXPECT_EQ(on_disk->command_id, id);
    EXPECT_EQ(on_disk->status, CommandStatus::failed) << id;
  }
}

TEST_F(CommandStoreTest, RecordsLeftOpenByAnEarlierRunAreFinishedAsInterrupted) {
  fs::create_directories(dir);
  for (auto [id, status] : {std::pair{cmd("1"), CommandStatus::queued}, {cmd("2"), CommandStatus::sent},
                            {cmd("3"), CommandStatus::working}, {cmd("4"), CommandStatus::completed}}) {
    CommandInfo info = make_record(id, 1, status);
    // Gives the interrupted record a duration, to show below that finishing it keeps the 2.0
    // already stored.
    if (status == CommandStatus::working) info.duration = 2.0;
    if (status == CommandStatus::completed) info.response = "done";
    write_text(dir / (id + ".json"), encode_command(info));
  }
  {
    CommandStore store(dir);
    for (const std::string& id : {cmd("1"), cmd("2"), cmd("3")}) {
      auto info = store.get(id);
      ASSERT_TRUE(info) << id;
      EXPECT_EQ(info->status, CommandStatus::failed) << id;
      EXPECT_EQ(info->error, std::string(CommandStore::kInterruptedError)) << id;
      EXPECT_TRUE(info->completed_at.has_value()) << id;
      // An interrupted record carries the error text but no failure reason, so readers cannot
      // count on a reason being set for every failed record.
      EXPECT_FALSE(info->failure_reason.has_value()) << id;
    }
    EXPECT_EQ(store.get(cmd("3"))->duration, 2.0);
    // A record that had already ended is loaded unchanged and keeps its response.
    EXPECT_EQ(store.get(cmd("4"))->status, CommandStatus::completed);
    EXPECT_EQ(store.get(cmd("4"))->response, "done");
  }
  // The outcome is on disk: a new store reads it back as it is.
  CommandStore again(dir);
  EXPECT_EQ(again.get(cmd("2"))->status, CommandStatus::failed);
  EXPECT_EQ(again.get(cmd("2"))->error, std::string(CommandStore::kInterruptedError));
}

TEST_F(CommandStoreTest, AllSortsByCreationTime) {
  CommandStore store(dir);
  // Saved in the order 5, 1, 3 so that returning records in insertion order would fail.
  store.save(make_record(cmd("5"), 5));
  store.save(make_record(cmd("1"), 1));
  store.save(make_record(cmd("3"), 3));
  std::vector<std::string> ids;
  for (const auto& c : store.all()) ids.push_back(c.command_id);
  EXPECT_EQ(ids, (std::vector<std::string>{cmd("1"), cmd("3"), cmd("5")}));
}

TEST_F(CommandStoreTest, SaveWritesOneCompactFilePerRecordWithMode0600) {
  CommandStore store(dir);
  CommandInfo info = make_record(cmd("F"), 7);
  store.save(info);
  fs::path file = dir / (cmd("F") + ".json");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(mode_of(file), 0600u);
  std::string text = read_text(file);
  // Compact means a single line with no trailing newline either.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(*parse_command(text), info);
  // Saving under the same id replaces the record.
  info.text = "second";
  store.save(info);
  // Checks the in-memory side of the replacement, and the next line checks the file: one entry,
  // holding the new text.
  EXPECT_EQ(store.all().size(), 1u);
  EXPECT_EQ(parse_command(read_text(file))->text, "second");
}

TEST_F(CommandStoreTest, UpdateStatusChangesOnlyTheStatus) {
  CommandStore store(dir);
  store.save(make_record(cmd("0"), 7));
  auto updated = store.update_status(cmd("0"), CommandStatus::working);
  ASSERT_TRUE(updated);
  // Built afresh with just the status changed, so the comparisons also prove that moving to
  // working sets no completion time. The returned record and the file must both match it.
  CommandInfo expected = make_record(cmd("0"), 7, CommandStatus::working);
  EXPECT_EQ(*updated, expected);
  EXPECT_EQ(*parse_command(read_text(dir / (cmd("0") + ".json"))), expected);
  // The id is well formed but was never saved. An update must return nothing and must not create a
  // record or a file for it.
  EXPECT_FALSE(store.update_status(cmd("BAD"), CommandStatus::working));
  EXPECT_FALSE(fs::exists(dir / (cmd("BAD") + ".json")));
}

TEST_F(CommandStoreTest, FinishRules) {
  CommandStore store(dir);
  CommandInfo info = make_record(cmd("ABC"), 7, CommandStatus::working);
  info.duration = 4.0;
  // A leftover response that the failing finish below has to clear, since that call passes none.
  info.response = "stale";
  store.save(info);

  // No failure reason and no duration given: the reason stays absent, the
  // old duration stays, response and raw output are cleared.
  auto failed = store.finish(cmd("ABC"), CommandStatus::failed, std::nullopt, std::nullopt, "boom");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, CommandStatus::failed);
  EXPECT_EQ(failed->error, "boom");
  EXPECT_FALSE(failed->failure_reason);
  EXPECT_FALSE(failed->response);
  EXPECT_FALSE(failed->raw_output);
  EXPECT_EQ(failed->duration, 4.0);
  // No completion time is passed in; finish sets it itself.
  ASSERT_TRUE(failed->completed_at);
  EXPECT_EQ(*parse_command(read_text(dir / (cmd("ABC") + ".json"))), *failed);

  // A record that has already ended can be finished again. The error not passed this time is
  // cleared, so "boom" disappears, the duration given replaces 4.0 with 1.5, and a failure reason
  // is stored even with a completed status.
  auto done = store.finish(cmd("ABC"), CommandStatus::completed, "answer", std::nullopt, std::nullopt, "unknown", 1.5);
  EXPECT_EQ(done->response, "answer");
  EXPECT_FALSE(done->error);
  EXPECT_EQ(done->failure_reason, "unknown");
  EXPECT_EQ(done->duration, 1.5);

  EXPECT_FALSE(store.finish(cmd("BAD"), CommandStatus::failed));
}

}  // namespace
}  // namespace quorvane
