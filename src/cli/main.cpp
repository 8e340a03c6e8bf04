// The `quorvane` command: wires the command-line front end to the core.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "quorvane: the agent service is not built yet.\n");
  return 1;
}
