// The sidebar's actions on the core's real conversation commands and store
// (files in a temporary folder): conversations in the store appear in their
// folder groups, and pin, archive, restore, open and delete change the
// stored conversations. The machine's status, terminals and pairing come
// from the scripted backend; only the conversation calls reach the core.
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bridge/qt_main_executor.hpp"
#include "base/main_executor.hpp"
#include "commands/conversation_store.hpp"
#include "desktop/desktop_commands.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "protocol/desktop_event_bus.hpp"
#include "agents/agent_discovery.hpp"
#include "state/core_desktop_backend.hpp"
#include "state/desktop_app_state.hpp"
#include "support/fake_desktop_backend.hpp"
#include "support/fake_environment_backend.hpp"
#include "support/manual_scheduler.hpp"
#include "support/small_tmpfs.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;

namespace {

/// The conversation calls go to `core`, everything else to `rest`.
class ConversationsOnCore final : public DesktopBackend {
 public:
  // Keeps references only, so both backends must outlive this object; the tests declare them
  // before it.
  ConversationsOnCore(DesktopBackend& core, DesktopBackend& rest) : core_(core), rest_(rest) {}

  DesktopStatus getStatus() override { return rest_.getStatus(); }
  std::vector<TerminalAgentStateDTO> getTerminalState() override { return rest_.getTerminalState(); }
  PairingInfo getPairingInfo() override { return rest_.getPairingInfo(); }
  PairingInfo revealPairingCode() override { return rest_.revealPairingCode(); }
  PairingInfo regeneratePairingCode() override { return rest_.regeneratePairingCode(); }
  // This is the machine's mode and comes from the script. A conversation's own mode is set through
  // setConversationApprovalMode, which goes to the core, so the two never share a source here.
  std::string getApprovalMode() override { return rest_.getApprovalMode(); }
  std::string switchActiveAgent(const std::string& a) override { return rest_.switchActiveAgent(a); }
  void clearTerminal(const std::string& a) override { rest_.clearTerminal(a); }
  Expected<AgentModelsInfo, CommandError> getAgentModels(const std::string& a) override {
    return rest_.getAgentModels(a);
  }
  std::string setDefaultModel(const std::string& a, const std::optional<std::string>& m,
                              const std::optional<std::string>& p) override {
    return rest_.setDefaultModel(a, m, p);
  }
  std::optional<std::string> getAgentWorkdir(const std::string& a) override { return rest_.getAgentWorkdir(a); }
  // Sending stays on the scripted side, so no command sent through this object adds a message to
  // the stored conversations. The tests append their messages to the store directly.
  SendResult sendCommand(const std::string& t, const std::optional<std::string>& c,
                         const std::optional<std::string>& w, const std::optional<std::string>& m,
                         const std::optional<std::string>& a) override {
    return rest_.sendCommand(t, c, w, m, a);
  }
  DecideResult decideApproval(const std::string& id, const std::string& action) override {
    return rest_.decideApproval(id, action);
  }
  bool stopActiveCommand() override { return rest_.stopActiveCommand(); }
  std::vector<PendingApproval> pendingApprovals(const std::string& c) override { return rest_.pendingApprovals(c); }

  // From here to the announcement, calls go to the core. Listing, reading and changing must stay
  // on the same side: were one of them scripted, the window would show something other than what
  // the store holds.
  std::vector<ConversationSummary> listConversations(bool a) override { return core_.listConversations(a); }
  Expected<ConversationDetail, CommandError> getConversation(const std::string& id) override {
    return core_.getConversation(id);
  }
  // Goes to the core as well, which is what lets a test read the opened conversation back from the
  // store's active_conversation().
  void activateConversation(const std::string& id) override { core_.activateConversation(id); }
  StoreOutcome setConversationArchived(const std::string& id, bool a) override {
    return core_.setConversationArchived(id, a);
  }
  StoreOutcome deleteConversation(const std::string& id) override { return core_.deleteConversation(id); }
  StoreOutcome togglePinConversation(const std::string& id, bool p) override {
    return core_.togglePinConversation(id, p);
  }
  StoreOutcome setConversationWorkdir(const std::string& id, const std::optional<std::string>& w) override {
    return core_.setConversationWorkdir(id, w);
  }
  StoreOutcome setConversationApprovalMode(const std::string& id, const std::optional<std::string>& m) override {
    return core_.setConversationApprovalMode(id, m);
  }
  StoreOutcome setConversationModel(const std::string& id, const std::optional<std::string>& m,
                                    const std::optional<std::string>& p) override {
    return core_.setConversationModel(id, m, p);
  }
  // Belongs with the changes above: the core's commands were given the event bus, the scripted
  // backend was not.
  void announceConversationsChanged() override { core_.announceConversationsChanged(); }
  FolderBrowser::RootsInfo browseRoots() override { return rest_.browseRoots(); }
  Expected<FolderBrowser::BrowseResult, FolderBrowser::BrowseError> browseFolder(
      const std::optional<std::string>& path) override {
    return rest_.browseFolder(path);
  }

 private:
  DesktopBackend& core_;
  DesktopBackend& rest_;
};

// The conversation ids in row order. Headers have no id and are skipped; archived rows have one
// and are included, so a deleted conversation must be gone from the archive too before the list
// matches.
QStringList rowIds(const SidebarModel& m) {
  QStringList out;
  for (const SidebarRow& r : m.rows()) {
    if (!r.conversationId.empty()) out << QString::fromStdString(r.conversationId);
  }
  return out;
}

}  // namespace

namespace {

/// A small disk of the test's own (null, with `diskWhy` saying why, where
/// the system allows none): mounted before the application starts its
/// threads, so that every thread sees it.
std::unique_ptr<quorvane::test::SmallTmpfs> disk;
std::string diskWhy;
// The folder that holds the mount point. It stays empty when none could be made, and cleanup then
// removes nothing.
std::string diskParent;

}  // namespace

class SidebarCoreE2ETest : public QObject {
  Q_OBJECT

 public:
  // Static, so it has no test object to write to and leaves its results in the variables above.
  // Either failure leaves `disk` null, and the test that needs it skips itself with `diskWhy` as
  // the reason.
  static void initMain() {
    char folder[] = "/tmp/quorvane-sidebar-disk-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so the template has to be a writable
    // array and not a pointer to a literal.
    if (::mkdtemp(folder) == nullptr) {
      diskWhy = "no temporary folder";
      return;
    }
    diskParent = folder;
    // Mounted one level below the temporary folder, so that the folder itself can be deleted once
    // the disk is gone. The size, 512 << 10, is 524288.
    disk = quorvane::test::SmallTmpfs::mount(std::filesystem::path(folder) / "disk", 512 << 10, diskWhy);
  }

 private Q_SLOTS:
  // The executor is built over an object living in the test's thread and installed for the whole
  // process. The one it replaces is kept, to be put back in cleanupTestCase.
  void initTestCase() {
    executor_ = std::make_shared<QtMainExecutor>(&mainTarget_);
    previous_ = set_main_executor(executor_);
  }
  void cleanupTestCase() {
    // Closed before it is replaced, so it takes no further work once the earlier executor is back.
    executor_->close();
    set_main_executor(previous_);
    // The disk must go before its parent folder: a mount point still in use cannot be removed.
    disk.reset();
    if (!diskParent.empty()) {
      std::error_code ec;
      // The overload with an error code does not throw; a folder that cannot be removed does not
      // fail the run.
      std::filesystem::remove_all(diskParent, ec);
    }
  }

  void sidebarActionsChangeTheStoredConversations() {
    QTemporaryDir data;
    QVERIFY(data.isValid());
    const std::string work = data.filePath(QStringLiteral("work")).toStdString();
    QVERIFY(QDir().mkpath(QString::fromStdString(work)));
    ConversationStore::Options options;
    options.directory = data.filePath(QStringLiteral("conversations")).toStdString();
    ConversationStore store(options);
    // One conversation bound to a folder and one bound to none, so that the sidebar has both a
    // folder group and the unbound group to show.
    const std::string a = store.create_with_options("opencode", work, std::nullopt).value().id;
    QVERIFY(store.append(a, "user", "Fix the login test"));
    const std::string b = store.create_with_options("codex", std::nullopt, std::nullopt).value().id;
    QVERIFY(store.append(b, "user", "A question"));

    AgentDiscovery discovery;
    DesktopEventBus events;
    // The services are plain pointers. The store, the discovery and the bus are declared before
    // the commands, and the state after all of them, so nothing is destroyed while a later object
    // still refers to it.
    DesktopCommands::Services services;
    services.conversations = &store;
    services.discovery = &discovery;
    services.events = &events;
    DesktopCommands commands(std::move(services));
    CoreDesktopBackend core(commands);
    desktop::test::FakeDesktopBackend rest;
    rest.status.runtimeState = "online";
    ConversationsOnCore backend(core, rest);
    desktop::test::FakeEnvironmentBackend env;
    env.completed = true;
    desktop::test::ManualScheduler scheduler;
    QtPoolCalls calls;
    DesktopAppState state(backend, env, calls, scheduler);
    state.start();
    QUORVANE_TRY_VERIFY(!state.loading());

    const SidebarModel& model = *state.sidebarModel();
    // The order comes from the groups, not from age: b was stored later, yet a comes first because
    // its group has a folder.
    QCOMPARE(rowIds(model), QStringList({QString::fromStdString(a), QString::fromStdString(b)}));
    QCOMPARE(model.rows().front().groupKey, work);  // the folder group first, the unbound one last
    // Row 0 is the group header, so row 1 is the first conversation. Its label is the text of the
    // user message appended to it.
    QCOMPARE(model.rows()[1].label, std::string("Fix the login test"));

    // Runs an action and waits until the operation of that name reports its end. The spy is made
    // before the action, so a signal sent during the call is not lost, and all signals are
    // searched because other operations may end in between. A false result means the time ran out;
    // a true one says only that the operation ended, not that it succeeded, hence the checks of
    // the store after each call.
    auto settle = [&](const char* operation, auto act) {
      QSignalSpy done(&state, &DesktopAppState::operationFinished);
      act();
      return QTest::qWaitFor([&] {
        for (const QList<QVariant>& args : done) {
          if (args.value(0).toString() == QLatin1String(operation)) return true;
        }
        return false;
      }, waitLimitMs());
    };
    const QString idA = QString::fromStdString(a);
    const QString idB = QString::fromStdString(b);

    QVERIFY(settle("togglePin", [&] { state.togglePin(idB, true); }));
    QVERIFY(store.summary(b)->is_pinned);
    QVERIFY(settle("archiveConversation", [&] { state.archiveConversation(idA); }));
    QVERIFY(store.summary(a)->archived);
    // The archived section closes the list, so the only archived conversation is the last row,
    // although a led the list before.
    QCOMPARE(model.rows().back().kind, SidebarRow::Kind::archivedConversation);
    QCOMPARE(model.rows().back().conversationId, a);
    QVERIFY(settle("restoreConversation", [&] { state.restoreConversation(idA); }));
    QVERIFY(!store.summary(a)->archived);
    state.openConversation(idA);
    // Opening is checked by its effect in the store, polled because the call to the core may still
    // be running when openConversation returns.
    QUORVANE_TRY_COMPARE(store.active_conversation(), std::optional<std::string>(a));
    // Archived first, as in the window, where the delete action belongs to archived rows.
    QVERIFY(settle("archiveConversation", [&] { state.archiveConversation(idB); }));
    QVERIFY(settle("deleteConversation", [&] { state.deleteConversation(idB); }));
    QVERIFY(!store.get(b).has_value());
    // The store is already changed here, but the rows follow it later, so they are waited for.
    // Only a is left, back from the archive.
    QUORVANE_TRY_COMPARE(rowIds(model), QStringList({idA}));
    rest.releaseAll();
  }

  // On a full disk every change of a conversation is refused: the window's
  // error line says it could not be saved and why, and the window shows the
  // conversation as the core holds it, unchanged, as a restart reads it.
  void aChangeTheDiskCannotTakeIsRefusedInTheErrorLine() {
    if (!disk) QSKIP(diskWhy.c_str());
    const std::filesystem::path folder = disk->folder() / "conversations";
    const std::filesystem::path work = disk->folder() / "work";
    // Made while there is still room. Created after the disk is full, the folder could fail for a
    // reason of its own.
    std::filesystem::create_directories(work);
    ConversationStore::Options options;
    options.directory = folder;
    ConversationStore store(options);
    const std::string a = store.create_with_options("opencode", std::nullopt, std::nullopt).value().id;
    QVERIFY(store.append(a, "user", "Fix the login test"));
    // A known mode to fall back on: the refused change to "auto" can then be told from the stored
    // "safe".
    QVERIFY(store.set_approval_mode(a, "safe"));
    const std::string b = store.create_with_options("codex", std::nullopt, std::nullopt).value().id;
    QVERIFY(store.append(b, "user", "A question"));
    // The flag set here is the archived one. Restoring needs an archived conversation, and setting
    // it up has to happen before the disk is full.
    QVERIFY(store.patch(b, std::nullopt, true, std::nullopt));

    AgentDiscovery discovery;
    DesktopEventBus events;
    DesktopCommands::Services services;
    services.conversations = &store;
    services.discovery = &discovery;
    services.events = &events;
    DesktopCommands commands(std::move(services));
    CoreDesktopBackend core(commands);
    desktop::test::FakeDesktopBackend rest;
    rest.status.runtimeState = "online";
    ConversationsOnCore backend(core, rest);
    desktop::test::FakeEnvironmentBackend env;
    env.completed = true;
    desktop::test::ManualScheduler scheduler;
    QtPoolCalls calls;
    DesktopAppState state(backend, env, calls, scheduler);
    state.start();
    QUORVANE_TRY_VERIFY(!state.loading());
    const QString idA = QString::fromStdString(a);
    const QString idB = QString::fromStdString(b);
    // Setting the approval mode or the folder names no conversation; both act on the open one. The
    // wait makes sure that this is a before either is tried.
    state.openConversation(idA);
    QUORVANE_TRY_VERIFY(state.snapshot().activeConv && state.snapshot().activeConv->id == a);

    // As in the test above, the end of an operation is awaited and not its success. A refused
    // change has to report its end too, otherwise every step on the full disk would run into the
    // time limit.
    auto settle = [&](const char* operation, auto act) {
      QSignalSpy done(&state, &DesktopAppState::operationFinished);
      act();
      return QTest::qWaitFor([&] {
        for (const QList<QVariant>& args : done) {
          if (args.value(0).toString() == QLatin1String(operation)) return true;
        }
        return false;
      }, waitLimitMs());
    };
    const SidebarModel& model = *state.sidebarModel();
    // Returns a copy, so the result stays usable when the model changes its rows, and an empty row
    // when no row has the id.
    auto row = [&](const std::string& id) {
      for (const SidebarRow& r : model.rows()) {
        if (r.conversationId == id) return r;
      }
      return SidebarRow{};
    };
    // Copies taken before the disk is full. Every later check compares the whole summary with
    // them, so a refused change that altered another field of it would show as well.
    const ConversationSummary savedA = *store.summary(a);
    const ConversationSummary savedB = *store.summary(b);
    // Checks both conversations after each refusal, not only the one acted on. The test macros
    // return from this lambda and not from the test: a failed check is recorded, and the steps
    // after the call still run.
    auto refusedInTheErrorLine = [&] {
      const QString error = state.errorText();
      QVERIFY2(error.startsWith(QStringLiteral("notSaved(\"The conversation could not be saved: ")), qPrintable(error));
      QVERIFY2(error.contains(QStringLiteral("No space left on device")), qPrintable(error));
      QCOMPARE(store.summary(a), savedA);
      QCOMPARE(store.summary(b), savedB);
    };

    // Everything that has to be written for the setup is on the disk by now; from here on a save
    // finds no room.
    disk->fill();
    QVERIFY(settle("togglePin", [&] { state.togglePin(idA, true); }));
    refusedInTheErrorLine();
    QVERIFY(!row(a).pinned);
    QVERIFY(settle("archiveConversation", [&] { state.archiveConversation(idA); }));
    refusedInTheErrorLine();
    QCOMPARE(row(a).kind, SidebarRow::Kind::conversation);
    // Archiving the open conversation was refused, so it must also still be the open one, or come
    // back as such.
    QUORVANE_TRY_VERIFY(state.snapshot().activeConv && state.snapshot().activeConv->id == a);
    QVERIFY(settle("restoreConversation", [&] { state.restoreConversation(idB); }));
    refusedInTheErrorLine();
    QCOMPARE(row(b).kind, SidebarRow::Kind::archivedConversation);
    QVERIFY(settle("setApprovalMode", [&] { state.setApprovalMode(QStringLiteral("auto")); }));
    refusedInTheErrorLine();
    QCOMPARE(state.snapshot().activeConv->approvalMode, std::optional<std::string>("safe"));
    // The folder exists, so the refusal comes from saving the conversation and not from the path.
    QVERIFY(settle("setWorkdir", [&] { state.setWorkdir(QString::fromStdString(work.string())); }));
    refusedInTheErrorLine();
    // The conversation was created without a folder, so unchanged means no value at all.
    QCOMPARE(state.snapshot().activeConv->workdirOverride, std::optional<std::string>());

    // A restart reads what the window shows.
    {
      // A second store over the same directory knows only what the files say. It reads them while
      // the disk is still full, so a file cut short by a failed write would show here.
      ConversationStore restarted(options);
      QCOMPARE(restarted.summary(a), savedA);
      QCOMPARE(restarted.summary(b), savedB);
    }
    disk->free();
    // The same change that was refused above now goes through, and its success also clears the
    // error line; the test does not clear it itself.
    QVERIFY(settle("setApprovalMode", [&] { state.setApprovalMode(QStringLiteral("auto")); }));
    QVERIFY2(!state.hasError(), qPrintable(state.errorText()));
    QCOMPARE(state.snapshot().activeConv->approvalMode, std::optional<std::string>("auto"));
    // Read through a fresh store, so the value comes from the files and not from the memory of the
    // store that made the change.
    QCOMPARE(ConversationStore(options).summary(a)->approval_mode, std::optional<std::string>("auto"));
    rest.releaseAll();
  }

 private:
  // Declared before the executor that points to it, so it is destroyed after it.
  QObject mainTarget_;
  std::shared_ptr<QtMainExecutor> executor_;
  std::shared_ptr<MainExecutor> previous_;
};

QUORVANE_DESKTOP_TEST(SidebarCoreE2ETest, Gui)
#include "sidebar_core_e2e_test.moc"
