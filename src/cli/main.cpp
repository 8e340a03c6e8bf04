// The `quorvane` command: hands its arguments to the command-line front end.
#include <string>
#include <vector>

#include "cli/cli_front_end.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return quorvane::cli::run(args);
}
