// The provider pages against the recording fake: what a save, delete or
// activate does to the sheet, the error line and busy; two-click delete;
// the newest answer winning; and background answers that find their page
// gone.
#include <QtCore/QThread>
#include <QtTest/QtTest>

#include <atomic>
#include <memory>

#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/provider_test_env.hpp"
#include "desktop/support/wait_limit.hpp"
#include "provider_pages/provider_forms.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

namespace {

// Builds a store answer in which some ids carry meaning: "keyed" gets the key "sk", "unnamed" gets
// an empty name, and the id equal to active gets the model "gpt" and the active flag. So
// codexInfo({"a", "keyed"}, "a") gives N-a, active with a model and no key, then N-keyed, inactive
// with a key. With the default active of "", no non-empty id is marked active.
CodexProvidersInfo codexInfo(std::initializer_list<const char*> ids, const char* active = "") {
  CodexProvidersInfo info;
  info.config_file = "/home/u/.codex/config.toml";
  info.exists = true;
  info.active_id = active;
  for (const char* id : ids) {
    info.providers.push_back({id, std::string(id) == "unnamed" ? "" : std::string("N-") + id, "", "responses",
                              std::string(id) == "keyed" ? "sk" : "", std::string(id) == active ? "gpt" : "",
                              std::string(id) == active});
  }
  info.wire_apis = CodexProviderConfigStore::wire_apis();
  return info;
}

// Keeps the model's row order, so comparisons against this list check order as well as membership.
QStringList ids(const ProviderRowsModel& rows) {
  QStringList out;
  for (const ProviderRow& r : rows.rows()) out << r.id;
  return out;
}

}  // namespace

// Qt Test runs each private slot as its own test, and each one builds its own environment, so no
// store or page state carries over. Pages joined through env.attach queue their store calls;
// nothing is answered until drain or runAt, which lets a test look at the page while a call is
// still pending. Q_OBJECT in a .cpp is why the .moc include must stay at the end.
class ProviderPagesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void beforeTheFirstLoadThePageShowsNoPath() {
    quorvane::test::ProviderTestEnv env;
    CodexPageController page;
    env.attach(page);
    QVERIFY(!page.loaded());
    QCOMPARE(page.configFile(), QString());
    // Before any answer the file counts as existing, so the page does not report it missing merely
    // because nothing has loaded.
    QVERIFY(page.fileExists());
    page.openNew();
    CodexFormController form;
    form.setPage(&page);
    form.start();
    // Nothing has been drained, so the form must offer these labels without waiting for a store
    // answer.
    QCOMPARE(form.wireApiLabels(), (QStringList{"Chat Completions", "Responses"}));
  }

  void rowsShowWhatTheStoreAnswered() {
    quorvane::test::ProviderTestEnv env;
    env.backend.codex = codexInfo({"a", "keyed", "unnamed"}, "a");
    CodexPageController page;
    env.attach(page);
    page.reload();
    env.drain();
    QVERIFY(page.loaded());
    QCOMPARE(ids(*page.rows()), (QStringList{"a", "keyed", "unnamed"}));
    const auto& rows = page.rows()->rows();
    QCOMPARE(rows[0].title, QString("N-a"));
    QVERIFY(rows[0].active);
    QCOMPARE(rows[0].model, QString("gpt"));
    // An empty base URL is shown as a dash rather than as a blank cell.
    QCOMPARE(rows[0].baseUrl, QString("—"));
    QVERIFY(rows[1].hasKey && !rows[0].hasKey);
    // With an empty name the title falls back to the id.
    QCOMPARE(rows[2].title, QString("unnamed"));
  }

  void aFailedSaveKeepsTheSheetAndASuccessClosesIt() {
    quorvane::test::ProviderTestEnv env;
    CodexPageController page;
    env.attach(page);
    page.openNew();
    auto form = std::make_unique<CodexFormController>();
    form->setPage(&page);
    form->start();
    // Delivers what start() queued before failWith is set, so the failure below can only hit the
    // save.
    env.drain();
    form->typeKey("my-key");
    form->setBaseUrl("https://x");
    env.backend.failWith = "provider name must not be empty (Codex rejects unnamed provider tables)";
    form->submit();
    QVERIFY(page.busy());
    env.drain();
    QVERIFY(!page.busy());
    QVERIFY(page.sheetOpen());
    QCOMPARE(page.error(), QString("provider name must not be empty (Codex rejects unnamed provider tables)"));
    QCOMPARE(form->error(), QString());  // the page shows the store's message, not the form
    QCOMPARE(page.sheetError(), page.error());  // and the sheet shows it above its buttons
    // The typed values must survive a refused save, so the user can correct the form and submit
    // again.
    QCOMPARE(form->key(), QString("my-key"));

    env.backend.failWith.reset();
    env.backend.codex = codexInfo({"my-key"}, "my-key");
    form->typeName("Mine");
    form->submit();
    env.drain();
    QVERIFY(!page.sheetOpen());
    QCOMPARE(page.error(), QString());
    QCOMPARE(page.sheetError(), QString());
    QCOMPARE(ids(*page.rows()), QStringList{"my-key"});
  }

  // The sheet shows a refused save's message only while it is open: closing
  // it (Cancel, Escape) or opening it again starts without one; a refused
  // save whose sheet was closed meanwhile, and a failed delete, leave it
  // empty. The page's error line keeps every one of them.
  void theSheetShowsOnlyItsOwnRefusedSave() {
    quorvane::test::ProviderTestEnv env;
    env.backend.opencode.providers = {{"p1", "P1", "@ai-sdk/openai-compatible", "https://x", "", {{"m", ""}}}};
    OpenCodePageController page;
    env.attach(page);
    page.reload();
    env.drain();
    const QString refused = "provider name must not be empty";
    env.backend.failWith = refused.toStdString();
    // The spy starts after the load and counts the changes over all three steps below; the last
    // line checks the total.
    QSignalSpy changes(&page, &ProviderPageCore::sheetErrorChanged);

    page.openEdit("p1");
    page.save({"p1", "", "@ai-sdk/openai-compatible", "https://x", "", {{"m", ""}}});
    env.drain();
    QVERIFY(page.sheetOpen());
    QCOMPARE(page.sheetError(), refused);
    page.closeSheet();
    QCOMPARE(page.sheetError(), QString());
    QCOMPARE(page.error(), refused);

    page.openEdit("p1");
    QCOMPARE(page.sheetError(), QString());
    page.save({"p1", "", "@ai-sdk/openai-compatible", "https://x", "", {{"m", ""}}});
    page.closeSheet();  // Cancel while the save runs
    env.drain();
    QCOMPARE(page.sheetError(), QString());
    QCOMPARE(page.error(), refused);

    env.backend.failWith = "write /x failed: denied";
    page.askDelete("p1");
    page.confirmDelete("p1");
    env.drain();
    QCOMPARE(page.error(), QString("write /x failed: denied"));
    QCOMPARE(page.sheetError(), QString());
    // One change when the first refusal appears and one when closeSheet clears it. Reopening the
    // sheet, the save refused after Cancel and the failed delete all leave an already empty
    // message empty, so they must not signal.
    QCOMPARE(changes.count(), 2);
  }

  void aFailedDeleteStaysUntilASuccessfulSave() {
    quorvane::test::ProviderTestEnv env;
    env.backend.pi.providers = {{"p1", "", "", "", "anthropic-messages", {{"m", ""}}, false}};
    PiPageController page;
    env.attach(page);
    page.reload();
    env.drain();
    env.backend.failWith = "write /x failed: denied";
    page.askDelete("p1");
    page.confirmDelete("p1");
    env.drain();
    QCOMPARE(page.error(), QString("write /x failed: denied"));
    env.backend.failWith.reset();
    // This activate succeeds, yet the delete's message must remain: success of another action does
    // not clear it.
    page.activate("p1");
    env.drain();
    QCOMPARE(page.error(), QString("write /x failed: denied"));
    // Shows that the activate really reached the store, so the unchanged error is not just the
    // result of an ignored click.
    QCOMPARE(env.backend.calls().last(), QString("pi.activate p1"));
  }

  void deleteTakesTwoClicksOnTheSameRow() {
    quorvane::test::ProviderTestEnv env;
    env.backend.codex = codexInfo({"a", "b"});
    CodexPageController page;
    env.attach(page);
    page.reload();
    env.drain();
    page.askDelete("a");
    QCOMPARE(page.confirmId(), QString("a"));
    // Only one row can be armed at a time: asking for b replaces a.
    page.askDelete("b");
    QCOMPARE(page.confirmId(), QString("b"));
    page.confirmDelete("a");  // a's button shows the trash again: nothing happens
    env.drain();
    QCOMPARE(env.backend.calls().filter("delete").size(), 0);
    page.confirmDelete("b");
    // The row is disarmed as soon as the delete is confirmed, before the store has answered.
    QCOMPARE(page.confirmId(), QString());
    env.drain();
    QCOMPARE(env.backend.calls().filter("delete"), QStringList{"codex.delete b"});
  }

  void busyDisablesRowActions() {
    quorvane::test::ProviderTestEnv env;
    env.backend.codex = codexInfo({"a", "b"});
    CodexPageController page;
    env.attach(page);
    page.reload();
    env.drain();
    // Created after the load has drained, so only the activate's changes are counted: busy on,
    // then busy off.
    QSignalSpy busy(&page, &ProviderPageCore::busyChanged);
    page.activate("b");
    QVERIFY(page.busy());
    page.openNew();
    page.openEdit("a");
    page.askDelete("a");
    page.activate("a");
    QVERIFY(!page.sheetOpen());
    QCOMPARE(page.confirmId(), QString());
    env.drain();
    QVERIFY(!page.busy());
    QCOMPARE(busy.count(), 2);
    // The second activate, for a, was dropped rather than queued for later, so it never shows up
    // among the calls.
    QCOMPARE(env.backend.calls(), (QStringList{"codex.list", "codex.activate b"}));
  }

  void theNewestAnswerWinsWhateverOrderTheyArrive() {
    quorvane::test::ProviderTestEnv env;
    CodexPageController page;
    env.attach(page);
    page.reload();           // call 0: a slow load
    page.openNew();
    CodexFormController form;
    form.setPage(&page);
    form.start();            // call 1: catalog
    form.typeKey("new");
    form.setBaseUrl("https://x");
    form.submit();           // call 2: the save
    QCOMPARE(env.calls.pending(), 3);
    // The fake reads its answer when a call runs, not when it is queued, so setting it just before
    // runAt chooses what that one call returns.
    env.backend.codex = codexInfo({"new"}, "new");
    env.runAt(2);            // the save answers first
    QCOMPARE(ids(*page.rows()), QStringList{"new"});
    // An empty list makes a wrongly accepted old load visible: the rows would go from "new" to
    // none.
    env.backend.codex = codexInfo({});
    env.runAt(0);            // the older load answers last: dropped
    QCOMPARE(ids(*page.rows()), QStringList{"new"});
    QVERIFY(!page.sheetOpen());
  }

  void claudeOpeningTheFormDisarmsDelete() {
    quorvane::test::ProviderTestEnv env;
    env.backend.claude.configured = true;
    env.backend.claude.provider.base_url = "https://gw.example:8443/anthropic";
    env.backend.claude.provider.api_key = "sk";
    env.backend.claude.provider.tiers = {{"opus", "o-1", ""}};
    env.backend.claude.provider.other_keys = {"model", "permissions"};
    ClaudePageController page;
    env.attach(page);
    page.reload();
    env.drain();
    QVERIFY(page.configured());
    // The name is taken from the base URL's host and port; scheme and path are left out.
    QCOMPARE(page.displayName(), QString("gw.example:8443"));
    // The list has a fixed slot per tier, with opus in the middle, so tiers that are not set stay
    // as empty strings instead of shifting the others.
    QCOMPARE(page.tierModels(), (QStringList{"", "o-1", ""}));
    QCOMPARE(page.otherKeysText(), QString("model  ·  permissions"));
    page.askDelete("claude");
    QVERIFY(!page.confirmId().isEmpty());
    page.openEdit({});
    QVERIFY(page.sheetOpen());
    QCOMPARE(page.confirmId(), QString());
    ClaudeFormController form;
    form.setPage(&page);
    form.start();
    QCOMPARE(form.apiKey(), QString("sk"));
    QCOMPARE(form.tierModels(), (QStringList{"", "o-1", ""}));
    form.cancel();
    QVERIFY(!page.sheetOpen());
  }

  void workRunsOffTheGuiThreadAndAnswersOnIt() {
    QtPoolCalls pool;
    QObject ctx;
    // Atomic because the pool thread writes it and this thread reads it; doneThread and value are
    // plain because the answer is expected on this thread.
    std::atomic<QThread*> workThread{nullptr};
    QThread* doneThread = nullptr;
    int value = 0;
    offMain(pool, &ctx, [&workThread] { workThread = QThread::currentThread(); return std::optional<int>(7); },
            [&](std::optional<int> v) { doneThread = QThread::currentThread(); value = v.value_or(0); });
    QUORVANE_TRY_COMPARE(value, 7);
    QVERIFY(workThread.load() != QThread::currentThread());
    QCOMPARE(doneThread, QThread::currentThread());
  }

  void anAnswerForADestroyedObjectIsDropped() {
    QtPoolCalls pool;
    auto ctx = std::make_unique<QObject>();
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    bool called = false;
    // The work spins until release is set, which guarantees that it is still running when its
    // context object is destroyed.
    offMain(pool, ctx.get(), [&] { while (!release) QThread::yieldCurrentThread(); finished = true; return std::optional<int>(1); },
            [&](std::optional<int>) { called = true; });
    ctx.reset();
    release = true;
    pool.waitForDone();
    QVERIFY(finished);
    // Waiting for the pool does not deliver events posted to this thread. Without this step an
    // answer still sitting in the queue would go unnoticed and the check below would pass for the
    // wrong reason.
    QCoreApplication::sendPostedEvents();
    QVERIFY(!called);
  }

  // Uses a real thread pool instead of the environment's queue, so the page dies while worker
  // threads are inside the store.
  void aPageDestroyedWhileAStoreCallBlocksGetsNoCallback() {
    quorvane::test::ProviderTestEnv env;
    QtPoolCalls pool;
    env.backend.setHolding(true);
    auto page = std::make_unique<CodexPageController>();
    page->setServices(env.backend, pool, &env.services.i18n());
    page->reload();
    page->activate("x");
    // Both calls must be blocked in the store before the page goes; otherwise the test might
    // destroy it before the work had started. It also shows that a pending reload does not hold
    // back an activate.
    QVERIFY(env.backend.waitForHeld(2));
    page.reset();
    env.backend.releaseAll();
    QVERIFY(env.backend.waitForFinished(2));
    // Gives late answers their chance to arrive, so a callback into the destroyed page would
    // happen here, within the test.
    quorvane::desktop::test::drain(pool);
    // Just the reload and the activate: no follow-up call was made after the page was gone.
    QCOMPARE(env.backend.calls().size(), 2);
  }
};

QUORVANE_DESKTOP_TEST(ProviderPagesTest, Guiless)
#include "provider_pages_test.moc"
