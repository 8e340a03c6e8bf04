// Stand-in for a program that replaces or removes one file, for the tests
// that run it with the fault injector preloaded:
//
//   atomic_write_child write <path> <text>   replaces <path> with <text>
//   atomic_write_child remove <path>         removes <path>
//
// It prints "ok", or "failed <0|1> <message>" where the number says whether
// the new file stays at the name (a write) or the name is gone (a removal).
#include <unistd.h>

#include <string>

#include "base/files.hpp"

namespace {

void say(const std::string& line) {
  std::string out = line + "\n";
  (void)!::write(STDOUT_FILENO, out.data(), out.size());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvane;
  if (argc < 3) return 2;
  const std::string verb = argv[1];
  const std::string path = argv[2];
  bool flag = false;
  Status done = Status::ok();
  if (verb == "write" && argc == 4) {
    done = files::write_atomically(path, argv[3], files::WriteOptions{.new_file_stays = &flag});
  } else if (verb == "remove" && argc == 3) {
    done = files::remove_atomically(path, -1, &flag);
  } else {
    return 2;
  }
  say(done ? std::string("ok") : "failed " + std::string(flag ? "1 " : "0 ") + done.message());
  return 0;
}
