/*
 * Runs the probe script in the user's login shell and parses what it printed; when the run gives
 * no result, the map is empty and the report shows every probed tool as missing.
 */
#include "agents/system_command.hpp"
#include "base/timings.hpp"
#include "environment/environment_probe.hpp"
#include "environment/login_shell.hpp"

namespace quorvane::EnvironmentSetup {

ProbeValues probe_environment() {
  auto argv = login_shell_argv(probe_script());
  std::vector<std::string> arguments(argv.begin() + 1, argv.end());
  auto out = SystemCommand::run(argv.front(), arguments, timings().environment_probe,
                                SystemCommand::conventional_search_paths());
  if (!out) return {};
  return parse_probe_output(out->output);
}

}  // namespace quorvane::EnvironmentSetup
