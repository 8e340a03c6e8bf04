// The desktop's QtTest files share a few test programs: each file registers
// its test under its own file name (its stem: "latte_test" for
// theme/latte_test.cpp), and the program's main (desktop_test_main.cpp) runs
// the one test its first argument names:
//
//   desktop_unit_tests latte_test [Qt Test arguments]
//
// Run with no name or an unknown one, a program lists its tests and fails.
// A file registers with one line where a single-file program would have had
// its QTEST_*MAIN:
//
//   QUORVANE_DESKTOP_TEST(LatteTest, Gui)       // QTEST_MAIN
//   QUORVANE_DESKTOP_TEST(I18nTest, Guiless)    // QTEST_GUILESS_MAIN
//   QUORVANE_DESKTOP_TEST(DerivedValuesTest, Appless)  // QTEST_APPLESS_MAIN
//   QUORVANE_DESKTOP_TEST_MAIN(runTests)        // a main of the file's own
//
// Registration happens during static initialisation, so a test file must be
// a source of its program itself (a static library would drop it).
#pragma once

#include <QtCore/QStringList>
#include <QtTest/QTest>

#include <memory>

class QCoreApplication;

namespace quorvane::desktop_test {

/// The application a test runs in, as Qt Test's main macros make it.
enum class App {
  /// A QApplication: QTEST_MAIN's choice when Qt Widgets is linked, which
  /// the desktop module does.
  Gui,
  /// A QCoreApplication (QTEST_GUILESS_MAIN).
  Guiless,
  /// No application object (QTEST_APPLESS_MAIN).
  Appless,
};

/// What runs one registered test: the process's arguments without the
/// test's name, argv[0] first and argv[argc] null. Returns the exit status.
using TestMain = int (*)(int argc, char** argv);

/// Registers `main` under the stem of `file` (a __FILE__). Aborts the
/// program when two files of one program share a stem. Returns true, for a
/// static initialiser.
bool registerTest(const char* file, TestMain main);

/// The application of kind `app` over the test's arguments (with Qt Test's
/// 96 dpi setting), or null for App::Appless. `argc` must outlive it.
std::unique_ptr<QCoreApplication> makeApplication(App app, int& argc, char** argv);

/// Keeps the GL drivers the platform loaded (Mesa's `*_dri.so`) in memory
/// until the process ends. The application's X connection unloads them as
/// it goes, before LeakSanitizer looks at what is left; what a driver keeps
/// for the life of the process then comes from a module it can no longer
/// name, and no suppression (tests/sanitizers/lsan.supp) can match it.
void keepGlDriversLoaded();

/// The arguments that run this process's test once more in a child process
/// of the same program (QCoreApplication::applicationFilePath()): the test's
/// name, then `args`.
QStringList rerunArguments(const QStringList& args);

/// Runs test class `T` as Qt Test's main macros do: the class's initMain(),
/// the application, then the test object.
template <typename T>
int runTestClass(App app, const char* file, int argc, char** argv) {
  QTest::Internal::callInitMain<T>();
  const std::unique_ptr<QCoreApplication> application = makeApplication(app, argc, argv);
  T test;
  QTest::setMainSourcePath(file);
  const int status = QTest::qExec(&test, argc, argv);
  keepGlDriversLoaded();
  return status;
}

}  // namespace quorvane::desktop_test

/// Registers `TestClass` as this file's test in application `app` (Gui,
/// Guiless or Appless). Once per file, after the class.
#define QUORVANE_DESKTOP_TEST(TestClass, app)                                                        \
  namespace {                                                                                        \
  int quorvaneDesktopTestMain(int argc, char** argv) {                                               \
    return ::quorvane::desktop_test::runTestClass<TestClass>(::quorvane::desktop_test::App::app,     \
                                                             __FILE__, argc, argv);                  \
  }                                                                                                  \
  [[maybe_unused]] const bool quorvaneDesktopTestRegistered =                                        \
      ::quorvane::desktop_test::registerTest(__FILE__, &quorvaneDesktopTestMain);                    \
  }

/// Registers `function` (an int(int argc, char** argv)) as this file's test,
/// for a file that sets up its process itself. Once per file.
#define QUORVANE_DESKTOP_TEST_MAIN(function)                                 \
  namespace {                                                                \
  [[maybe_unused]] const bool quorvaneDesktopTestRegistered =                \
      ::quorvane::desktop_test::registerTest(__FILE__, &(function));         \
  }
