// The agents' provider files under storage that fails: a program that saves
// them runs with the fault injector preloaded, and what it leaves at each
// file's name must be what it answered. A save answered as failed leaves
// every file as it was, also where the folder's sync failed after the new
// file took the name and the old one could not be put back by the write
// itself (its bytes are written back); only when that fails too does a file
// keep the change, and the answer then says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "providers/opencode_provider_config_store.hpp"
#include "providers/pi_provider_config_store.hpp"
#include "support/fault_injector.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"
#include "support/test_paths.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

const std::string& child_path() {
  static const std::string path = test::binary_dir() + "/tests/core/providers/provider_files_child";
  return path;
}

/// The child's answer to `args` (its line without the line feed) with the
/// injector obeying `faults`.
std::string run_child(const test::FaultControl& faults, const std::vector<std::string>& args) {
  test::ProgramResult result = faults.run(child_path(), args);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  std::string answer = result.output;
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  return answer;
}

std::vector<std::string> temporaries_in(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (files::is_temporary_name(entry.path().filename().string())) found.push_back(entry.path().filename().string());
  }
  return found;
}

std::string n(std::size_t value) { return std::to_string(value); }

/// Rules that fail the renames and removals in `dir` `count` times in a
/// row, from the failure numbered `first` on: every put-back a write tries.
std::vector<std::string> put_backs_failing(const std::string& dir, std::size_t first, std::size_t count) {
  std::vector<std::string> rules;
  for (std::size_t k = first; k < first + count; ++k) {
    rules.push_back("at " + n(k) + " rename EIO " + dir);
    rules.push_back("at " + n(k) + " unlink EIO " + dir);
  }
  return rules;
}

/// How often a write retries putting the old file back (files.cpp).
constexpr std::size_t kWritePutBacks = 3;

// A provider file replaced as every store replaces one (the Codex and Claude
// stores write one file so), on a file system that exchanges names and one
// that cannot: the name holds what the write answered.
TEST(ProviderFilesOnFailingStorage, AFileHoldsWhatItsWriteAnswered) {
  struct FileSystem {
    const char* name;
    std::vector<std::string> (*rules)(const std::string& dir);
    std::size_t failed_by_itself;  // in a replace of an existing file
  };
  const FileSystem systems[] = {
      {"names exchanged", [](const std::string&) { return std::vector<std::string>{}; }, 0},
      {"no exchange", [](const std::string& dir) { return std::vector<std::string>{"renameat2 EINVAL " + dir}; }, 1},
  };
  struct Row {
    const char* name;
    std::function<std::vector<std::string>(const std::string& dir, std::size_t before)> rules;
    bool ok;
    bool changed;      // the new text is at the name
    bool keeps_noted;  // the answer says the file keeps the change
    bool leftovers = false;
  };
  const std::vector<Row> rows = {
      {"nothing fails", [](const std::string&, std::size_t) { return std::vector<std::string>{}; }, true, true, false},
      {"the folder's sync fails",
       [](const std::string& dir, std::size_t) { return std::vector<std::string>{"dirsync EIO " + dir}; }, false,
       false, false},
      {"the folder's sync fails and every put-back of the write too",
       [](const std::string& dir, std::size_t before) {
         std::vector<std::string> rules = put_backs_failing(dir, before + 1, kWritePutBacks);
         rules.push_back("dirsync EIO " + dir);
         return rules;
       },
       false, false, false},
      {"the folder's sync fails and nothing can be put back",
       [](const std::string& dir, std::size_t before) {
         std::vector<std::string> rules = {"dirsync EIO " + dir};
         for (const char* call : {"rename", "renameat2", "unlink", "link"}) {
           rules.push_back("after " + n(before + 1) + " " + call + " EIO " + dir);
         }
         return rules;
       },
       false, true, true, true},
  };
  for (const FileSystem& system : systems) {
    for (const Row& row : rows) {
      for (const bool old_there : {true, false}) {
        SCOPED_TRACE(std::string(system.name) + ", " + row.name + (old_there ? ", a file there" : ", no file yet"));
        test::TempHome home;
        const fs::path dir = home.path() / ".codex";
        fs::create_directories(dir);
        const fs::path file = dir / "config.toml";
        if (old_there) write_text(file, "model = \"old\"\n");
        test::FaultControl faults(home.path() / "faults");
        std::vector<std::string> rules = system.rules(dir.string());
        for (const std::string& rule : row.rules(dir.string(), old_there ? system.failed_by_itself : 0)) {
          rules.push_back(rule);
        }
        faults.set(rules);

        const std::string answer = run_child(faults, {"write", file.string(), "model = \"new\"\n"});
        const std::optional<std::string> left = files::read_if_exists(file);
        if (row.changed) {
          EXPECT_EQ(left, std::optional<std::string>("model = \"new\"\n"));
        } else if (old_there) {
          EXPECT_EQ(left, std::optional<std::string>("model = \"old\"\n")) << "the refused file is at the name";
        } else {
          EXPECT_FALSE(left) << "the refused file is at the name";
        }
        if (row.ok) {
          EXPECT_EQ(answer, "ok");
        } else {
          const std::string failed = "failed write " + file.string() + " failed: cannot sync the folder " +
                                     dir.string() + ": Input/output error";
          if (row.keeps_noted) {
            EXPECT_TRUE(answer.starts_with(failed + "; " + file.string() +
                                           " keeps the change, it could not be put back ("))
                << answer;
          } else {
            EXPECT_EQ(answer, failed);
          }
        }
        if (!row.leftovers) {
          EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
        }
      }
    }
  }
}

// A pi save writes models.json and settings.json together: a renamed
// default model changes both. Whichever write fails, and however, the save
// answered as failed leaves both files as they were, or says which one
// keeps the change. settings.json is a link into a folder of its own (as
// dotfile managers keep it), so each file's folder can fail alone.
TEST(ProviderFilesOnFailingStorage, APiSaveChangesBothFilesOrNeither) {
  const std::string models_before = R"({
  "providers": {
    "p": {
      "baseUrl": "https://h/v1",
      "apiKey": "sk-p",
      "api": "openai-completions",
      "models": [
        {"id": "z1", "name": "Z1", "contextWindow": 98765432109876543210987},
        {"id": "a2", "name": "A2"}
      ]
    }
  }
}
)";
  const std::string settings_before = "{\n  \"defaultProvider\": \"p\",\n  \"defaultModel\": \"z1\"\n}\n";
  enum class After { both_changed, both_as_before, settings_keeps_the_change };
  struct Row {
    const char* name;
    std::function<std::vector<std::string>(const std::string& agent, const std::string& dotfiles)> rules;
    After after;
    std::string answer;  // what it starts with; <models>, <settings>, <agent>, <dotfiles> replaced
    const char* not_in_answer = nullptr;
  };
  const std::vector<Row> rows = {
      {"nothing fails", [](const std::string&, const std::string&) { return std::vector<std::string>{}; },
       After::both_changed, "ok"},
      {"models.json's folder sync fails and every put-back of the write too",
       [](const std::string& agent, const std::string&) {
         std::vector<std::string> rules = put_backs_failing(agent, 1, kWritePutBacks);
         rules.push_back("dirsync EIO " + agent);
         return rules;
       },
       After::both_as_before, "failed write <models> failed: cannot sync the folder <agent>: Input/output error",
       "; "},
      {"settings.json's folder sync fails and every put-back of the write too",
       [](const std::string&, const std::string& dotfiles) {
         std::vector<std::string> rules = put_backs_failing(dotfiles, 1, kWritePutBacks);
         rules.push_back("dirsync EIO " + dotfiles);
         return rules;
       },
       After::both_as_before, "failed write <settings> failed: cannot sync the folder <dotfiles>: Input/output error",
       "; "},
      {"settings.json cannot be replaced and models.json's put-back cannot sync its folder",
       [](const std::string& agent, const std::string& dotfiles) {
         return std::vector<std::string>{"renameat2 EIO " + dotfiles, "rename EIO " + dotfiles,
                                         "after 1 dirsync EIO " + agent};
       },
       After::both_as_before, "failed replace <settings> failed: cannot replace ", "keeps the change"},
      {"settings.json's folder sync fails and nothing there can be put back",
       [](const std::string&, const std::string& dotfiles) {
         std::vector<std::string> rules = {"dirsync EIO " + dotfiles};
         for (const char* call : {"rename", "renameat2", "unlink", "link"}) {
           rules.push_back("after 1 " + std::string(call) + " EIO " + dotfiles);
         }
         return rules;
       },
       After::settings_keeps_the_change,
       "failed write <settings> failed: cannot sync the folder <dotfiles>: Input/output error; <settings> keeps the "
       "change, it could not be put back (",
       "<models>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempHome home;
    const fs::path agent = home.path() / ".pi" / "agent";
    const fs::path dotfiles = home.path() / "dotfiles";
    const fs::path models = agent / "models.json";
    const fs::path settings = agent / "settings.json";
    const fs::path settings_target = dotfiles / "pi-settings.json";
    write_text(models, models_before);
    write_text(settings_target, settings_before);
    fs::create_symlink(settings_target, settings);
    test::FaultControl faults(home.path() / "faults");
    faults.set(row.rules(agent.string(), dotfiles.string()));

    const std::string answer =
        run_child(faults, {"pi-rename", models.string(), settings.string(), "p", "z1", "q"});
    auto with_paths = [&](std::string text) {
      for (const auto& [mark, path] : {std::pair<std::string, fs::path>{"<models>", models}, {"<settings>", settings},
                                       {"<agent>", agent}, {"<dotfiles>", dotfiles}}) {
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
          text.replace(at, mark.size(), path.string());
          at += path.string().size();
        }
      }
      return text;
    };
    EXPECT_TRUE(answer.starts_with(with_paths(row.answer))) << answer;
    if (row.not_in_answer != nullptr) {
      EXPECT_EQ(answer.find(with_paths(row.not_in_answer), 1), std::string::npos) << answer;
    }
    EXPECT_TRUE(fs::is_symlink(settings));
    const std::string models_after = read_text(models);
    const std::string settings_after = read_text(settings_target);
    const std::string models_renamed = [&] {
      std::string text = models_before;
      text.replace(text.find("\"z1\""), 4, "\"q\"");
      return text;
    }();
    const std::string settings_followed = "{\n  \"defaultProvider\": \"p\",\n  \"defaultModel\": \"q\"\n}\n";
    switch (row.after) {
      case After::both_changed:
        EXPECT_EQ(models_after, models_renamed);
        EXPECT_EQ(settings_after, settings_followed);
        break;
      case After::both_as_before:
        EXPECT_EQ(models_after, models_before);
        EXPECT_EQ(settings_after, settings_before);
        break;
      case After::settings_keeps_the_change:
        EXPECT_EQ(models_after, models_before);
        EXPECT_EQ(settings_after, settings_followed);
        break;
    }
    if (row.after != After::settings_keeps_the_change) {
      EXPECT_EQ(temporaries_in(agent), std::vector<std::string>{});
      EXPECT_EQ(temporaries_in(dotfiles), std::vector<std::string>{});
    }
  }
}

/// Rules that fail the replacement of a file whose path holds `text`,
/// however it is replaced (names exchanged or renamed over), while the
/// failure count is `first` … `first + count - 1`: each a put-back's try.
std::vector<std::string> replacements_failing(const std::string& text, std::size_t first, std::size_t count) {
  std::vector<std::string> rules;
  for (std::size_t k = first; k < first + count; ++k) {
    rules.push_back("at " + n(k) + " renameat2 EIO " + text);
    rules.push_back("at " + n(k) + " rename EIO " + text);
  }
  return rules;
}

// A save of several files whose last replacement fails puts back the ones
// written before it. A put-back that fails is tried again, as every
// put-back is: the refused save leaves every file as it was, for the next
// read too, and the answer is the failed write's alone. Only a file whose
// every try fails keeps the change, and the answer says which.
TEST(ProviderFilesOnFailingStorage, ARefusedSaveTriesEachPutBackAgain) {
  struct File {
    std::string name;  // under the home folder
    std::string text;
    std::string rule_text;  // in the paths of its replacement alone, under the home folder
  };
  struct Save {
    const char* agent;
    std::vector<File> files;  // in the order the save writes them; the last one's replacement fails
    std::string link_target;  // where the last file is a link to, under the home folder; empty: none
    std::function<std::vector<std::string>(const fs::path& home)> args;
    /// What the listing shows: every provider's models (and pi's default).
    std::function<std::vector<std::string>(const fs::path& home)> models_listed;
  };
  const std::string models_json = R"({
  "providers": {
    "p": {
      "baseUrl": "https://h/v1",
      "apiKey": "sk-p",
      "api": "openai-completions",
      "models": [{"id": "m-a", "name": "A", "contextWindow": 98765432109876543210987}, {"id": "m-b"}]
    }
  }
}
)";
  const std::string settings_json = "{\n  \"defaultProvider\": \"p\",\n  \"defaultModel\": \"m-a\"\n}\n";
  const std::string jsonc = R"(// mine
{
  "provider": {
    "p": {"name": "P", "options": {"baseURL": "https://h/v1"}, "models": {"m-a": {"name": "A"}, "m-b": {}}},
  },
}
)";
  const std::string config_json = R"({
  // long ago
  "provider": {
    "p": {"options": {"apiKey": "k-cfg", "n": 12345678901234567890123}}
  }
}
)";
  const std::string opencode_json = "{\n  \"model\": \"p/m-a\",\n  \"small_model\": \"p/m-b\"\n}\n";
  const std::vector<Save> saves = {
      {"pi",
       {{".pi/agent/models.json", models_json, "/models.json"},
        {".pi/agent/settings.json", settings_json, "/settings.json"}},
       "",
       [](const fs::path& home) {
         const fs::path agent = home / ".pi" / "agent";
         return std::vector<std::string>{"pi-rename", (agent / "models.json").string(),
                                         (agent / "settings.json").string(), "p", "m-a", "m-q"};
       },
       [](const fs::path& home) {
         const fs::path agent = home / ".pi" / "agent";
         const PiProvidersInfo info = PiProviderConfigStore::list(agent / "models.json", agent / "settings.json");
         std::vector<std::string> seen;
         for (const PiProviderEntry& e : info.providers) {
           for (const PiModelEntry& m : e.models) seen.push_back(e.id + "/" + m.id);
         }
         seen.push_back("default " + info.default_provider + "/" + info.default_model);
         return seen;
       }},
      {"OpenCode",
       {{".config/opencode/opencode.jsonc", jsonc, "/opencode.jsonc"},
        {".config/opencode/config.json", config_json, "/config.json"},
        {".config/opencode/opencode.json", opencode_json, "/dotfiles/"}},
       "dotfiles/opencode.json",
       [](const fs::path& home) {
         return std::vector<std::string>{"opencode-rename", (home / ".config" / "opencode" / "opencode.json").string(),
                                         "p", "m-a", "m-q"};
       },
       [](const fs::path& home) {
         std::vector<std::string> seen;
         for (const OpenCodeProviderEntry& e :
              OpenCodeProviderConfigStore::list(home / ".config" / "opencode" / "opencode.json").providers) {
           for (const OpenCodeModelEntry& m : e.models) seen.push_back(e.id + "/" + m.id);
         }
         return seen;
       }},
  };
  struct Row {
    const char* name;
    std::size_t first_tries_failing;  // of the first file's put-back; every later one fails once
    bool first_keeps_the_change;
  };
  const Row rows[] = {
      {"each put-back fails once", 1, false},
      {"the first file's put-back fails on every try", kWritePutBacks, true},
  };
  for (const Save& save : saves) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(save.agent) + ": " + row.name);
      test::TempHome home;
      std::vector<fs::path> paths;
      for (const File& f : save.files) {
        paths.push_back(home.path() / f.name);
        const bool linked = &f == &save.files.back() && !save.link_target.empty();
        write_text(linked ? home.path() / save.link_target : paths.back(), f.text);
        if (linked) {
          fs::create_directories(paths.back().parent_path());
          fs::create_symlink(home.path() / save.link_target, paths.back());
        }
      }
      auto rule_path = [&](const File& f) {
        return f.rule_text.front() == '/' ? f.rule_text : (home.path() / f.rule_text).string();
      };
      const std::vector<std::string> listed_before = save.models_listed(home.path());
      test::FaultControl faults(home.path() / "faults");
      std::vector<std::string> rules = {"renameat2 EIO " + rule_path(save.files.back()),
                                        "rename EIO " + rule_path(save.files.back())};
      // The put-backs run in the order the files were written, each failing
      // its tries in turn: the first from the failure after the refused
      // replacement on.
      std::size_t next = 1;
      for (std::size_t i = 0; i + 1 < save.files.size(); ++i) {
        const std::size_t tries = i == 0 ? row.first_tries_failing : 1;
        for (const std::string& rule : replacements_failing(rule_path(save.files[i]), next, tries)) {
          rules.push_back(rule);
        }
        next += tries;
      }
      faults.set(rules);

      const std::string answer = run_child(faults, save.args(home.path()));
      EXPECT_TRUE(answer.starts_with("failed replace " + paths.back().string() + " failed: cannot replace "))
          << answer;
      const std::string keeps = "; " + paths.front().string() + " keeps the change, it could not be put back (";
      if (row.first_keeps_the_change) {
        EXPECT_NE(answer.find(keeps), std::string::npos) << answer;
      }
      for (std::size_t i = row.first_keeps_the_change ? 1 : 0; i < paths.size(); ++i) {
        EXPECT_EQ(answer.find(paths[i].string() + " keeps the change"), std::string::npos) << answer;
      }
      EXPECT_EQ(faults.failures(), next) << "every rule met its call";
      faults.clear();
      // Now and after the next read (which writes nothing).
      for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "now" : "after the next read");
        for (std::size_t i = 0; i < paths.size(); ++i) {
          if (i == 0 && row.first_keeps_the_change) {
            EXPECT_NE(read_text(paths[i]), save.files[i].text) << paths[i];
            EXPECT_NE(read_text(paths[i]).find("m-q"), std::string::npos) << paths[i];
          } else {
            EXPECT_EQ(read_text(paths[i]), save.files[i].text) << paths[i];
          }
          EXPECT_EQ(temporaries_in(paths[i].parent_path()), std::vector<std::string>{});
        }
        if (!save.link_target.empty()) {
          EXPECT_EQ(temporaries_in((home.path() / save.link_target).parent_path()), std::vector<std::string>{});
        }
        if (!row.first_keeps_the_change) {
          EXPECT_EQ(save.models_listed(home.path()), listed_before);
        }
      }
    }
  }
}

// OpenCode's save of one file, refused where its folder cannot be synced
// and its write cannot put the old file back, leaves the file as it was,
// the chosen model too.
TEST(ProviderFilesOnFailingStorage, AnOpenCodeSaveAnsweredAsFailedLeavesTheFile) {
  const std::string before = R"({
  "model": "p/z1",
  "provider": {
    "p": {
      "name": "P",
      "options": {"baseURL": "https://h/v1", "apiKey": "sk-p"},
      "models": {"z1": {"name": "Z1"}, "a2": {"name": "A2"}}
    }
  }
}
)";
  for (const bool put_backs_fail : {false, true}) {
    SCOPED_TRACE(put_backs_fail ? "every put-back of the write fails too" : "the folder's sync fails");
    test::TempHome home;
    const fs::path dir = home.path() / ".config" / "opencode";
    const fs::path config = dir / "opencode.json";
    write_text(config, before);
    test::FaultControl faults(home.path() / "faults");
    std::vector<std::string> rules;
    if (put_backs_fail) rules = put_backs_failing(dir.string(), 1, kWritePutBacks);
    rules.push_back("dirsync EIO " + dir.string());
    faults.set(rules);
    const std::string answer = run_child(faults, {"opencode-rename", config.string(), "p", "z1", "q"});
    EXPECT_EQ(answer, "failed write " + config.string() + " failed: cannot sync the folder " + dir.string() +
                          ": Input/output error");
    EXPECT_EQ(read_text(config), before);
    EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace quorvane
