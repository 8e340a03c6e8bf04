// The main of every grouped desktop test program (see desktop_test_main.hpp):
// the registry of the program's tests and the choice of the one to run.
// A source of each program itself, not of the support library.
#include "desktop/support/desktop_test_main.hpp"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace quorvane::desktop_test {
namespace {

/// The program's tests by stem, filled during static initialisation (a
/// function's static, so its order against the test files' does not matter).
std::map<std::string, TestMain>& registry() {
  static std::map<std::string, TestMain> tests;
  return tests;
}

/// The name of the test this process runs (empty before main chose it).
std::string& selected() {
  static std::string name;
  return name;
}

std::string stemOf(const char* file) {
  std::string name(file);
  const std::string::size_type slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const std::string::size_type dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

int usage(const char* program, const char* problem) {
  std::fprintf(stderr, "%s: %s\nusage: %s <test> [Qt Test arguments]\ntests in this program:\n", program, problem,
               program);
  for (const auto& entry : registry()) std::fprintf(stderr, "  %s\n", entry.first.c_str());
  return 2;
}

}  // namespace

bool registerTest(const char* file, TestMain main) {
  const std::string name = stemOf(file);
  if (!registry().emplace(name, main).second) {
    std::fprintf(stderr, "two desktop test files are named %s\n", name.c_str());
    std::abort();
  }
  return true;
}

std::unique_ptr<QCoreApplication> makeApplication(App app, int& argc, char** argv) {
  std::unique_ptr<QCoreApplication> application;
  switch (app) {
    case App::Gui: application = std::make_unique<QApplication>(argc, argv); break;
    case App::Guiless: application = std::make_unique<QCoreApplication>(argc, argv); break;
    case App::Appless: return nullptr;
  }
  QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
  return application;
}

void keepGlDriversLoaded() {
  std::vector<std::string> drivers;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* found) {
        const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        const std::string suffix = "_dri.so";
        if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
          static_cast<std::vector<std::string>*>(found)->push_back(path);
        }
        return 0;
      },
      &drivers);
  // Opened again without loading and marked never to be unloaded; the
  // extra reference is never given back.
  for (const std::string& path : drivers) dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

QStringList rerunArguments(const QStringList& args) {
  QStringList all{QString::fromStdString(selected())};
  all += args;
  return all;
}

}  // namespace quorvane::desktop_test

int main(int argc, char** argv) {
  using namespace quorvane::desktop_test;
  const char* program = argc > 0 ? argv[0] : "desktop test program";
  if (argc < 2) return usage(program, "name the test to run");
  const auto test = registry().find(argv[1]);
  if (test == registry().end()) {
    const std::string problem = std::string("no test named ") + argv[1];
    return usage(program, problem.c_str());
  }
  selected() = test->first;
  // The test sees the arguments its own program would have had.
  std::vector<char*> args{argv[0]};
  args.insert(args.end(), argv + 2, argv + argc);
  args.push_back(nullptr);
  return test->second(argc - 1, args.data());
}
