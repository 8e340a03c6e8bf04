// Stand-in for the program saving an agent's provider files, for the tests
// that run it with the fault injector preloaded:
//
//   provider_files_child write <path> <text>
//       replaces <path> with <text> as every store does (`CLIConfigIO::write_text`)
//   provider_files_child pi-rename <models.json> <settings.json> <provider> <from> <to>
//       saves pi's provider with its model <from> renamed <to>, as the form does
//   provider_files_child opencode-rename <opencode.json> <provider> <from> <to>
//       the same for OpenCode
//
// It prints "ok", or "failed " and the answer's message.
#include <unistd.h>

#include <string>

#include "agents/cli_config_io.hpp"
#include "providers/opencode_provider_config_store.hpp"
#include "providers/pi_provider_config_store.hpp"

namespace {

void say(const std::string& line) {
  std::string out = line + "\n";
  (void)!::write(STDOUT_FILENO, out.data(), out.size());
}

/// The listed provider `id` as the form opens it (each row with its
/// original id), its row `from` renamed `to`; false when there is none.
template <typename Entry>
bool renamed(const std::vector<Entry>& listed, const std::string& id, const std::string& from, const std::string& to,
             Entry& out) {
  for (const Entry& e : listed) {
    if (e.id != id) continue;
    out = e;
    for (auto& m : out.models) {
      m.original_id = m.id;
      if (m.id == from) m.id = to;
    }
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvane;
  if (argc < 2) return 2;
  const std::string verb = argv[1];
  Status done = Status::ok();
  if (verb == "write" && argc == 4) {
    done = CLIConfigIO::write_text(argv[2], argv[3]);
  } else if (verb == "pi-rename" && argc == 7) {
    PiProviderEntry entry;
    if (!renamed(PiProviderConfigStore::list(argv[2], argv[3]).providers, argv[4], argv[5], argv[6], entry)) return 3;
    Result<PiProvidersInfo> saved = PiProviderConfigStore::save(entry, argv[2], argv[3]);
    if (!saved) done = Status::error(saved.error());
  } else if (verb == "opencode-rename" && argc == 6) {
    OpenCodeProviderEntry entry;
    if (!renamed(OpenCodeProviderConfigStore::list(argv[2]).providers, argv[3], argv[4], argv[5], entry)) return 3;
    Result<OpenCodeProvidersInfo> saved = OpenCodeProviderConfigStore::save(entry, argv[2]);
    if (!saved) done = Status::error(saved.error());
  } else {
    return 2;
  }
  say(done ? std::string("ok") : "failed " + done.message());
  return 0;
}
