// A data folder on a small real tmpfs that the records themselves fill: an
// owner process (core_child) takes messages until the disk is full and goes
// on while a page of room comes back now and then, and is killed at a point
// that changes from round to round. The next owner, on the same full disk,
// must serve every message that was answered as taken and nothing of one
// answered as refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "service/process_core.hpp"
#include "core/service/core_child_support.hpp"
#include "support/line_child.hpp"
#include "support/small_tmpfs.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::LineChild;

/// The word after `prefix` in `line`, or empty when the line is another one.
std::string after(const std::optional<std::string>& line, const std::string& prefix) {
  if (!line || line->rfind(prefix, 0) != 0) return {};
  return line->substr(prefix.size());
}

std::size_t entries_of(const ConversationRecord& record, const std::string& command_id) {
  std::size_t n = 0;
  for (const auto& m : record.messages) n += m.command_id == command_id ? 1 : 0;
  return n;
}

/// The messages answered so far, as taken or as refused.
struct Answers {
  std::vector<std::string> taken;
  std::vector<std::string> refused;

  /// Files the owner's answer to a take under the one it gives.
  void note(const std::optional<std::string>& answer) {
    if (std::string id = after(answer, "queued "); !id.empty()) {
      taken.push_back(id);
    } else if (std::string refused_id = after(answer, "refused-take "); !refused_id.empty()) {
      refused.push_back(refused_id);
    } else {
      ADD_FAILURE() << answer.value_or("(nothing)");
    }
  }
};

/// Gives a page of `spare` back to the disk, while it has one.
void free_a_page(const fs::path& spare, std::size_t page) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(spare, ec);
  if (!ec && size >= page) fs::resize_file(spare, size - page, ec);
}

/// A start on `dir` serves every message answered as taken, once, and
/// nothing of one answered as refused.
void expect_as_answered(const fs::path& dir, const std::string& conv, const Answers& answers) {
  ProcessCore core(ProcessCore::Options{dir, test::no_tools()});
  ASSERT_FALSE(core.folder_owned_elsewhere());
  std::optional<ConversationRecord> record = core.conversations().get(conv);
  ASSERT_TRUE(record);
  for (const std::string& id : answers.taken) {
    EXPECT_TRUE(core.commands().get(id)) << "taken " << id << " is lost";
    EXPECT_EQ(entries_of(*record, id), 1u) << "taken " << id;
  }
  for (const std::string& id : answers.refused) {
    EXPECT_FALSE(core.commands().get(id)) << "refused " << id << " came back";
    EXPECT_FALSE(fs::exists(dir / "commands" / (id + ".json"))) << "refused " << id;
    EXPECT_EQ(entries_of(*record, id), 0u) << "refused " << id << " came back";
  }
}

TEST(FullDiskIntake, NoRefusedMessageComesBackAfterAKillOnAFullDisk) {
  test::TempHome home;
  std::string why;
  // Every file takes a page at least: a few hundred messages fill it.
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(home.path() / "disk", 768 << 10, why);
  if (!disk) GTEST_SKIP() << why;
  const fs::path dir = disk->folder() / "data";
  const std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  constexpr std::size_t kPage = 4096;
  // Room the test gives back a page at a time while the owner runs.
  const fs::path spare = disk->folder() / "spare";
  test::write_text(spare, std::string(16 * kPage, 's'));

  std::string conv;
  Answers answered;
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      LineChild owner(test::core_child_path(), {dir.string()});
      ASSERT_FALSE(after(owner.read_line(), "owner ").empty());
      auto ask = [&owner](const std::string& request) { return owner.ask(request); };
      if (conv.empty()) {
        conv = after(ask("conv"), "conv ");
        ASSERT_FALSE(conv.empty());
      }
      const int takes = std::uniform_int_distribution<int>(20, 80)(random);
      for (int i = 0; i < takes; ++i) {
        answered.note(ask("take " + conv));
        if (i % 7 == 6) free_a_page(spare, kPage);
      }
      owner.kill();
    }
    expect_as_answered(dir, conv, answered);
  }
  EXPECT_FALSE(answered.taken.empty());
  EXPECT_GT(answered.refused.size(), 20u) << "the disk never filled";
}

// The same with four writers at once, as four phones sending together: the
// disk fills under them, so one message's write fails while another's lines,
// perhaps made durable by a third one's sync, wait in the log; each is then
// taken or refused on its own. A kill in the middle of the writes, at a point
// that changes from round to round, leaves every answered message as
// answered: a refused one never comes back, not even when nothing more could
// be written after its lines.
TEST(FullDiskIntake, NoRefusedMessageComesBackWhenWritersAtOnceFillTheDisk) {
  test::TempHome home;
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(home.path() / "disk", 1 << 20, why);
  if (!disk) GTEST_SKIP() << why;
  const fs::path dir = disk->folder() / "data";
  const std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  constexpr std::size_t kPage = 4096;
  constexpr int kWriters = 4;
  const fs::path spare = disk->folder() / "spare";
  test::write_text(spare, std::string(48 * kPage, 's'));

  std::string conv;
  Answers answered;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      LineChild owner(test::core_child_path(), {dir.string()});
      ASSERT_FALSE(after(owner.read_line(), "owner ").empty());
      if (conv.empty()) {
        ASSERT_TRUE(owner.send("conv"));
        conv = after(owner.read_line(), "conv ");
        ASSERT_FALSE(conv.empty());
      }
      const int each = std::uniform_int_distribution<int>(10, 30)(random);
      const std::size_t bytes = std::uniform_int_distribution<std::size_t>(100, 3 * kPage)(random);
      // Killed with writes under way: after this many answers of all four.
      const int answers = std::uniform_int_distribution<int>(1, kWriters * each - 1)(random);
      ASSERT_TRUE(owner.send("takes " + conv + " " + std::to_string(kWriters) + " " + std::to_string(each) + " " +
                             std::to_string(bytes)));
      for (int i = 0; i < answers; ++i) {
        const std::optional<std::string> answer = owner.read_line();
        ASSERT_TRUE(answer) << "no answer";
        answered.note(answer);
        if (i % 5 == 4) free_a_page(spare, kPage);
      }
      owner.kill();
    }
    expect_as_answered(dir, conv, answered);
    if (HasFailure()) break;
  }
  EXPECT_FALSE(answered.taken.empty());
  EXPECT_GT(answered.refused.size(), 20u) << "the disk never filled";
}

}  // namespace
}  // namespace quorvane
