// The working-folder picker's controller over the real folder browser and
// temporary trees: what the first opening lists, hidden folders, links, a
// folder of more than 200 sub-folders, a file, "/", a failed listing that
// keeps the previous one, two quick clicks (the later listing wins), the
// typed path, binding and clearing through the store, recent folders, and a
// folder the user may not read (in a child process run as an unprivileged
// user, since the tests run as root).
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "chat/workdir_picker_controller.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "state/desktop_app_state.hpp"
#include "support/fake_desktop_backend.hpp"
#include "support/fake_environment_backend.hpp"
#include "support/manual_scheduler.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;
namespace fs = std::filesystem;

namespace {

/// A store over the fake backend (whose folder calls read the real disk)
/// and a controller attached to both.
struct Rig {
  test::FakeDesktopBackend backend;
  test::FakeEnvironmentBackend env;
  test::ManualScheduler scheduler;
  QtPoolCalls calls;
  DesktopAppState store{backend, env, calls, scheduler};
  WorkdirPickerController ctl;

  Rig() { ctl.attach(&backend, &calls, &store); }
  ~Rig() {
    backend.releaseAll();
    calls.waitForDone();
  }
  /// Waits until no listing is under way.
  bool settled() {
    return QTest::qWaitFor([this] { return !ctl.busy(); }, waitLimitMs());
  }
  QStringList names() {
    QStringList out;
    for (const auto& e : ctl.dirs()->entries()) out << QString::fromStdString(e.name);
    return out;
  }
};

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

/// tree/{A, b, .git, link -> A, fileLink -> f.txt, f.txt, sub/inner}
QString makeTree(const QTemporaryDir& tmp) {
  const fs::path root = fs::path(tmp.path().toStdString()) / "tree";
  fs::create_directories(root / "A");
  fs::create_directories(root / "b");
  fs::create_directories(root / ".git");
  fs::create_directories(root / "sub" / "inner");
  touch(root / "f.txt");
  fs::create_directory_symlink(root / "A", root / "link");
  fs::create_symlink(root / "f.txt", root / "fileLink");
  return QString::fromStdString(root.string());
}

QString canonical(const QString& p) { return QString::fromStdString(fs::canonical(p.toStdString()).string()); }

}  // namespace

class WorkdirPickerControllerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void firstOpenListsTheWorkingFolderElseHome_data() {
    QTest::addColumn<bool>("withWorkdir");
    QTest::newRow("working folder") << true;
    QTest::newRow("home") << false;
  }
  void firstOpenListsTheWorkingFolderElseHome() {
    QFETCH(bool, withWorkdir);
    QTemporaryDir tmp;
    const QString tree = makeTree(tmp);
    Rig rig;
    if (withWorkdir) rig.store.setWorkdir(tree + "/sub");
    rig.ctl.opened();
    QUORVANE_TRY_VERIFY(rig.ctl.hasListing() && rig.ctl.hasRoots());
    const QString expected = withWorkdir ? canonical(tree + "/sub") : canonical(QDir::homePath());
    QCOMPARE(rig.ctl.listingPath(), expected);
    QCOMPARE(rig.ctl.homeDir(), QDir::homePath());
    QCOMPARE(rig.ctl.drives().value(0), QStringLiteral("/"));
    QCOMPARE(rig.backend.count(withWorkdir ? "browseFolder " + (tree + "/sub").toStdString() : "browseFolder -"), 1);

    // Opening again keeps the folder browsed last and reads nothing.
    rig.ctl.enter(tree);
    QVERIFY(rig.settled());
    rig.backend.clearCalls();
    rig.ctl.opened();
    QCOMPARE(rig.ctl.listingPath(), canonical(tree));
    QVERIFY(rig.backend.calls().empty());
  }

  void listsVisibleSubFoldersOfRealTrees() {
    QTemporaryDir tmp;
    const QString tree = makeTree(tmp);
    Rig rig;
    rig.ctl.enter(tree);
    QVERIFY(rig.settled());
    // Hidden folders are left out, a link to a folder is one, files and
    // links to files are not; names sort without regard to case.
    QCOMPARE(rig.names(), (QStringList{"A", "b", "link", "sub"}));
    QCOMPARE(QString::fromStdString(rig.ctl.dirs()->entries()[2].absolute_path), canonical(tree) + "/link");
    QVERIFY(rig.ctl.canGoUp());
    QVERIFY(!rig.ctl.hasBrowseError());

    // Up leads to the parent; "/" has none.
    rig.ctl.goUp();
    QVERIFY(rig.settled());
    QCOMPARE(rig.ctl.listingPath(), canonical(tmp.path()));
    rig.ctl.enter(QStringLiteral("/"));
    QVERIFY(rig.settled());
    QCOMPARE(rig.ctl.listingPath(), QStringLiteral("/"));
    QVERIFY(!rig.ctl.canGoUp());
    QVERIFY(rig.ctl.dirs()->rowCount() > 0);
    QVERIFY(rig.ctl.dirs()->entries()[0].absolute_path.rfind("//", 0) != 0);
  }

  void moreThanTwoHundredFoldersShowTheFirstPage() {
    QTemporaryDir tmp;
    const fs::path many = fs::path(tmp.path().toStdString()) / "many";
    for (int i = 0; i < 250; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "d%03d", i);
      fs::create_directories(many / name);
    }
    Rig rig;
    rig.ctl.enter(QString::fromStdString(many.string()));
    QVERIFY(rig.settled());
    QCOMPARE(rig.ctl.dirs()->rowCount(), 200);
    QCOMPARE(rig.names().first(), QStringLiteral("d000"));
    QCOMPARE(rig.names().last(), QStringLiteral("d199"));
  }

  void aFailedListingShowsItsMessageAndKeepsThePreviousOne_data() {
    QTest::addColumn<QString>("target");  // relative to the tree
    QTest::addColumn<QString>("message");
    QTest::newRow("a file") << "f.txt" << "path is not a directory";
    QTest::newRow("a link to a file") << "fileLink" << "path is not a directory";
    QTest::newRow("missing") << "nothing-here" << "path is invalid or cannot be resolved";
  }
  void aFailedListingShowsItsMessageAndKeepsThePreviousOne() {
    QFETCH(QString, target);
    QFETCH(QString, message);
    QTemporaryDir tmp;
    const QString tree = makeTree(tmp);
    Rig rig;
    rig.ctl.enter(tree + "/sub");
    QVERIFY(rig.settled());
    rig.ctl.enter(tree + "/" + target);
    QVERIFY(rig.settled());
    QVERIFY(rig.ctl.hasBrowseError());
    QCOMPARE(rig.ctl.browseErrorText(), message);
    QCOMPARE(rig.ctl.listingPath(), canonical(tree + "/sub"));
    QCOMPARE(rig.names(), QStringList{"inner"});
    // Up still works from the listing shown before the failure, and the
    // next listing clears the error.
    QVERIFY(rig.ctl.canGoUp());
    rig.ctl.goUp();
    QVERIFY(rig.settled());
    QVERIFY(!rig.ctl.hasBrowseError());
    QCOMPARE(rig.ctl.listingPath(), canonical(tree));
  }

  void theLaterOfTwoQuickClicksWins() {
    QTemporaryDir tmp;
    const QString tree = makeTree(tmp);
    Rig rig;
    const std::string slow = "browseFolder " + (tree + "/A").toStdString();
    rig.backend.hold(slow);
    rig.ctl.enter(tree + "/A");
    QVERIFY(rig.backend.waitHeld(slow));
    rig.ctl.enter(tree + "/sub");
    QUORVANE_TRY_COMPARE(rig.ctl.listingPath(), canonical(tree + "/sub"));
    QVERIFY(!rig.ctl.busy());
    // The earlier answer arrives last and is dropped.
    QSignalSpy listing(&rig.ctl, &WorkdirPickerController::listingChanged);
    rig.backend.release(slow);
    rig.calls.waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(rig.ctl.listingPath(), canonical(tree + "/sub"));
    QCOMPARE(listing.size(), 0);
  }

  // A listing or a roots read whose call throws still ends: the picker is
  // free again with the error shown and the listing before it kept, and the
  // roots are asked for again at the next opening.
  void aListingThatThrowsEndsWithItsError() {
    QTemporaryDir tmp;
    const QString tree = makeTree(tmp);
    Rig rig;
    rig.ctl.enter(tree + "/sub");
    QVERIFY(rig.settled());
    rig.backend.throwNext("browseFolder");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("background call failed: .*browseFolder"));
    rig.ctl.enter(tree);
    QVERIFY(rig.settled());
    QVERIFY(rig.ctl.hasBrowseError());
    QCOMPARE(rig.ctl.browseErrorText(), QStringLiteral("callFailed"));
    QCOMPARE(rig.ctl.listingPath(), canonical(tree + "/sub"));
    rig.ctl.enter(tree);
    QVERIFY(rig.settled());
    QVERIFY(!rig.ctl.hasBrowseError());
    QCOMPARE(rig.ctl.listingPath(), canonical(tree));
  }

  void busyUntilTheNewestListingArrives() {
    QTemporaryDir tmp;
    const QString tree = makeTree(tmp);
    Rig rig;
    const std::string line = "browseFolder " + tree.toStdString();
    rig.backend.hold(line);
    rig.ctl.enter(tree);
    QVERIFY(rig.ctl.busy());
    QVERIFY(!rig.ctl.canGoUp());
    QVERIFY(rig.backend.waitHeld(line));
    rig.backend.release(line);
    QVERIFY(rig.settled());
    QVERIFY(rig.ctl.hasListing());
  }

  void typedPathIsTrimmedAndBound_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("canCommit");
    QTest::addColumn<QString>("bound");  // "-": nothing bound
    QTest::newRow("spaces around") << "  /srv/work project  " << true << "/srv/work project";
    QTest::newRow("tabs and line breaks") << "\t/srv/a\n" << true << "/srv/a";
    QTest::newRow("not checked or expanded") << "~/nowhere" << true << "~/nowhere";
    QTest::newRow("spaces only") << "   " << false << "-";
    QTest::newRow("line breaks only") << "\n\n" << true << "-";
    QTest::newRow("empty") << "" << false << "-";
  }
  void typedPathIsTrimmedAndBound() {
    QFETCH(QString, typed);
    QFETCH(bool, canCommit);
    QFETCH(QString, bound);
    Rig rig;
    QSignalSpy picked(&rig.ctl, &WorkdirPickerController::picked);
    rig.ctl.setManualPath(typed);
    QCOMPARE(rig.ctl.canCommitManual(), canCommit);
    rig.ctl.commitManual();
    if (bound == "-") {
      QCOMPARE(picked.size(), 0);
      QCOMPARE(rig.ctl.manualPath(), typed);
      QCOMPARE(rig.store.snapshot().draftWorkdir, DraftWorkdir{});
    } else {
      QCOMPARE(picked.size(), 1);
      QCOMPARE(rig.ctl.manualPath(), QString());
      QCOMPARE(rig.store.snapshot().draftWorkdir, DraftWorkdir::ofPath(bound.toStdString()));
      QCOMPARE(rig.store.effectiveWorkdirText(), bound);
    }
    // Binding never browses.
    QCOMPARE(rig.backend.count("browseFolder " + bound.toStdString()), 0);
  }

  void pickAndClearGoThroughTheStore() {
    Rig rig;
    auto conv = test::makeConversation("conv_A", "opencode", 1);
    rig.backend.details[conv.id] = conv;
    rig.backend.conversations.push_back(test::summaryOf(conv));
    rig.backend.status.activeConversationId = "conv_A";
    rig.store.start();
    QUORVANE_TRY_VERIFY(!rig.store.loading());
    QUORVANE_TRY_VERIFY(rig.store.hasActiveConv());

    QSignalSpy picked(&rig.ctl, &WorkdirPickerController::picked);
    QSignalSpy done(&rig.store, &DesktopAppState::operationFinished);
    rig.ctl.pick(QStringLiteral("/srv/project"));
    QCOMPARE(picked.size(), 1);  // closes at once, before the store answers
    QUORVANE_TRY_COMPARE(done.size(), 1);
    QCOMPARE(rig.backend.count("setConversationWorkdir conv_A /srv/project"), 1);
    QCOMPARE(rig.store.effectiveWorkdirText(), QStringLiteral("/srv/project"));

    rig.ctl.clear();
    QCOMPARE(picked.size(), 2);
    QUORVANE_TRY_COMPARE(done.size(), 2);
    QCOMPARE(rig.backend.count("setConversationWorkdir conv_A -"), 1);
    QVERIFY(!rig.store.hasEffectiveWorkdir());
  }

  void recentFoldersAreTheFirstSixInListOrder() {
    Rig rig;
    for (int i = 0; i < 8; ++i) {
      auto conv = test::makeConversation("conv_" + std::to_string(i), "opencode", 0);
      conv.workdirOverride = "/w/" + std::to_string(i % 7);  // /w/0 twice
      rig.backend.conversations.push_back(test::summaryOf(conv));
    }
    rig.store.start();
    QUORVANE_TRY_VERIFY(!rig.store.loading());
    QUORVANE_TRY_COMPARE(rig.ctl.recentDirs(), (QStringList{"/w/0", "/w/1", "/w/2", "/w/3", "/w/4", "/w/5"}));
    QCOMPARE(rig.ctl.pathLabel(QStringLiteral("/srv/work/")), QStringLiteral("work"));
    QCOMPARE(rig.ctl.pathLabel(QStringLiteral("/")), QString());
  }

  // Run as root (the tests are), a folder root may not read is no test at
  // all: this runs itself again as "nobody", which lists a root-only folder.
  void aFolderTheUserMayNotReadIsPermissionDenied() {
    const QByteArray locked = qgetenv("QUORVANE_LOCKED_DIR");
    if (!locked.isEmpty()) {  // the unprivileged child
      QVERIFY(geteuid() != 0);
      Rig rig;
      rig.ctl.enter(QString::fromUtf8(locked));
      QVERIFY(rig.settled());
      QVERIFY(!rig.ctl.hasListing());
      QCOMPARE(rig.ctl.browseErrorText(), QStringLiteral("no permission to list this directory"));
      return;
    }
    QTemporaryDir tmp;
    QVERIFY(::chmod(tmp.path().toLocal8Bit().constData(), 0755) == 0);
    const QString dir = tmp.path() + "/locked";
    QVERIFY(QDir().mkdir(dir));
    QVERIFY(QDir().mkdir(dir + "/inside"));
    if (geteuid() != 0) {
      QVERIFY(::chmod(dir.toLocal8Bit().constData(), 0) == 0);
      Rig rig;
      rig.ctl.enter(dir);
      QVERIFY(rig.settled());
      QCOMPARE(rig.ctl.browseErrorText(), QStringLiteral("no permission to list this directory"));
      QVERIFY(::chmod(dir.toLocal8Bit().constData(), 0700) == 0);
      return;
    }
    QVERIFY(::chmod(dir.toLocal8Bit().constData(), 0700) == 0);
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) QSKIP("no user \"nobody\" to run the unprivileged listing as");
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUORVANE_LOCKED_DIR", dir);
    env.insert("HOME", tmp.path());
    env.insert("XDG_RUNTIME_DIR", tmp.path());
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(tmp.path());
    child.setChildProcessModifier([uid, gid] {
      // Drop root for good before the program starts; exit when that fails
      // so the child never runs as root.
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(97);
    });
    child.start(QCoreApplication::applicationFilePath(),
                quorvane::desktop_test::rerunArguments(
                    {QStringLiteral("aFolderTheUserMayNotReadIsPermissionDenied")}));
    QVERIFY2(child.waitForFinished(waitLimitMs()), "the unprivileged child did not finish");
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
    if (child.exitCode() == 97) QSKIP("could not switch to user \"nobody\"");
    if (child.error() == QProcess::FailedToStart) QSKIP("user \"nobody\" cannot run the test program");
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(out));
    QVERIFY2(out.contains("PASS   : WorkdirPickerControllerTest::aFolderTheUserMayNotReadIsPermissionDenied"),
             qPrintable(out));
  }
};

QUORVANE_DESKTOP_TEST(WorkdirPickerControllerTest, Gui)
#include "workdir_picker_controller_test.moc"
