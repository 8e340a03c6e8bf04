// One path per provider page through the real stores: the page and form
// controllers over `CoreProviderBackend`, the real background pool, and the
// agents' files in the test's own HOME. The Codex file is read back with a
// TOML parser after every change. The model fetch goes to a loopback server.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QScopeGuard>
#include <QtTest/QtTest>

#include <toml++/toml.h>

#include <memory>

#include "desktop/support/desktop_test_main.hpp"
#include "support/loopback_http_server.hpp"
#include "desktop/desktop_commands.hpp"
#include "protocol/desktop_event_bus.hpp"
#include "agents/agent_discovery.hpp"
#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/wait_limit.hpp"
#include "i18n/i18n.hpp"
#include "provider_pages/provider_forms.hpp"
#include "state/core_provider_backend.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;

namespace {

QString home() { return QDir::homePath(); }

// A file that can't be opened or isn't strict JSON gives an empty object instead of an error.
// Checks for a value then fail as they should, but a check that a key is absent passes as well, so
// read such a check together with the ones before it.
QJsonObject readJson(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

// In toml++'s default mode parse_file throws on a syntax error, so each call also checks that the
// file the page wrote is still valid TOML, before any key is looked at.
toml::table readCodex() {
  return toml::parse_file((home() + "/.codex/config.toml").toStdString());
}

// Holds what a page needs and must outlive it: the tests declare Env before the page and the form
// after it, so the form goes first, then the page, then Env. Members are destroyed in reverse
// order, which takes the backend before the commands it was built from, and those before the
// discovery and event bus they point to.
struct Env {
  quorvane::test::DesktopTestServices services;
  quorvane::test::LoopbackHttpServer server;
  AgentDiscovery discovery;
  DesktopEventBus events;
  std::unique_ptr<DesktopCommands> commands;
  std::unique_ptr<CoreProviderBackend> backend;
  QtPoolCalls pool;

  Env() {
    // The tests compare messages word for word, so the language is fixed here instead of being
    // left to the machine's locale.
    services.i18n().setLangMode(I18n::LangMode::En);
    DesktopCommands::Services s;
    s.discovery = &discovery;
    s.events = &events;
    // One id leads to the loopback server and any other has no models address. The address is
    // asked for at call time through the captured this, so Env has to stay where it was built.
    s.models_url = [this](const std::string& id) -> std::optional<std::string> {
      if (id == "kimi") return server.url("/models");
      return std::nullopt;
    };
    // The commands come first because the backend is built from their providers(); s is moved from
    // here and must not be used afterwards.
    commands = std::make_unique<DesktopCommands>(std::move(s));
    backend = std::make_unique<CoreProviderBackend>(commands->providers());
  }
  // Background jobs may still be running when a test returns early on a failed check. Waiting here
  // lets them finish while the backend, the commands and the server still exist.
  ~Env() { pool.waitForDone(); }
  // Has to run before reload() or openForm(), which work through the services set here. The page
  // gets the backend and pool of this Env, so two pages of one test share them.
  void attach(ProviderPageCore& page) { page.setServices(*backend, pool, &services.i18n()); }
};

// Opens the page's sheet and starts a form on it.
template <typename Form>
std::unique_ptr<Form> openForm(ProviderPageCore& page, const QString& id = {}) {
  // No id means a new provider, and an id opens that provider for editing. The sheet is opened
  // before the form is made, since start() works on the page's open sheet.
  if (id.isEmpty()) {
    page.openNew();
  } else {
    page.openEdit(id);
  }
  auto form = std::make_unique<Form>();
  // The form is tied to the page before start(). When a test assigns the result to a form it
  // already has, the old form is still alive while the page reopens its sheet, and goes when the
  // assignment is done.
  form->setPage(&page);
  form->start();
  return form;
}

// Runs the event loop until the page is idle, which lets the pool's answer be delivered. It
// returns true at once if the page isn't busy, so it belongs right after the submit, activate or
// confirmDelete it waits for. False means the time limit passed.
bool settle(ProviderPageCore& page) {
  return QTest::qWaitFor([&] { return !page.busy(); }, waitLimitMs());
}

}  // namespace

// The tests write to one shared HOME, and Qt Test runs slots in the order they are declared. The
// first one expects no OpenCode file, and later ones count providers, so a test that writes a
// fixture for an agent used elsewhere removes it again. Each test goes through the same steps:
// attach, reload, wait for loaded, open a form, submit, settle, then compare both the page's state
// and the file on disk.
class ProviderStoresE2ETest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Takes one provider through its whole life in a single file: created, given a second model,
  // refused three times, then deleted. Each step starts from what the step before left on disk.
  void openCodeAddEditDelete() {
    Env env;
    OpenCodePageController page;
    env.attach(page);
    // reload() answers later through the event loop, so loaded() is waited for instead of checked
    // once.
    page.reload();
    QUORVANE_TRY_VERIFY(page.loaded());
    // Holds because this test runs first in the shared HOME; a test placed before it that leaves
    // an opencode.json behind would break it.
    QVERIFY(!page.fileExists());
    QVERIFY(page.configFile().endsWith("/opencode/opencode.json"));

    auto form = openForm<OpenCodeFormController>(page);
    // No id is typed: it comes from the name, in lower case with a hyphen for the space, so "My
    // Gateway" is stored as "my-gateway", the id used below.
    form->typeName("My Gateway");
    form->setBaseUrl("https://gw.example/v1");
    form->setApiKey("sk-secret");
    form->models()->addRow();
    form->models()->setModelId(0, "m1");
    form->models()->setModelName(0, "Model One");
    form->submit();
    // The error and the sheet are meaningful once the save has come back; a successful one clears
    // the error and closes the sheet, a refused one leaves the sheet open.
    QVERIFY(settle(page));
    QCOMPARE(page.error(), QString());
    QVERIFY(!page.sheetOpen());
    QVERIFY(page.fileExists());
    const QJsonObject provider = readJson(page.configFile())["provider"].toObject()["my-gateway"].toObject();
    QCOMPARE(provider["name"].toString(), QString("My Gateway"));
    QCOMPARE(provider["options"].toObject()["apiKey"].toString(), QString("sk-secret"));
    QCOMPARE(provider["models"].toObject()["m1"].toObject()["name"].toString(), QString("Model One"));
    QCOMPARE(page.rows()->rows().front().modelCount, 1);

    // A model renamed onto the id another row has is refused, naming the id,
    // in the sheet; the file keeps both models.
    form = openForm<OpenCodeFormController>(page, "my-gateway");
    form->models()->addRow();
    // The row gets an id but no name. The store writes the id as the name in that case, which the
    // check of m2's name further down relies on.
    form->models()->setModelId(1, "m2");
    form->submit();
    QVERIFY(settle(page));
    QCOMPARE(page.error(), QString());
    // The save closed the sheet, so the form is opened again from the stored provider: row 0 is m1
    // and row 1 is m2. Giving row 1 the id m1 makes the clash.
    form = openForm<OpenCodeFormController>(page, "my-gateway");
    form->models()->setModelId(1, "m1");
    form->submit();
    QVERIFY(settle(page));
    QCOMPARE(page.sheetError(), QString("two models have the id 'm1': give one of them another id"));
    QVERIFY(page.sheetOpen());
    // QJsonObject returns its keys sorted, so this compares which models exist and says nothing of
    // their order in the file.
    QCOMPARE(readJson(page.configFile())["provider"].toObject()["my-gateway"].toObject()["models"].toObject().keys(),
             QStringList({"m1", "m2"}));
    // So is a row added with the id a listed row has.
    form = openForm<OpenCodeFormController>(page, "my-gateway");
    form->models()->addRow();
    // Index 2 is the new row, as the reopened form lists m1 and m2 again and the refused rename to
    // m1 is gone.
    form->models()->setModelId(2, "m2");
    form->models()->setModelName(2, "Another");
    form->submit();
    QVERIFY(settle(page));
    QCOMPARE(page.sheetError(), QString("two models have the id 'm2': give one of them another id"));
    QVERIFY(page.sheetOpen());
    const QJsonObject kept =
        readJson(page.configFile())["provider"].toObject()["my-gateway"].toObject()["models"].toObject();
    QCOMPARE(kept.keys(), QStringList({"m1", "m2"}));
    // The stored name is still the id that stood in for the missing one, which shows that
    // "Another" from the refused row did not overwrite the listed m2.
    QCOMPARE(kept["m2"].toObject()["name"].toString(), QString("m2"));

    // An empty name is refused by the store: the sheet stays with its input.
    form = openForm<OpenCodeFormController>(page, "my-gateway");
    form->typeName("");
    form->submit();
    QVERIFY(settle(page));
    QCOMPARE(page.error(), QString("provider name must not be empty"));
    QVERIFY(page.sheetOpen());

    // Deleting takes two steps: askDelete() marks the provider to be confirmed and confirmDelete()
    // with the same id carries it out.
    page.askDelete("my-gateway");
    page.confirmDelete("my-gateway");
    QVERIFY(settle(page));
    QCOMPARE(page.rows()->count(), 0);
    // Holds for an empty "provider" object and for one that was removed altogether; the row count
    // above shows that the page sees no provider either.
    QVERIFY(readJson(page.configFile())["provider"].toObject().isEmpty());
  }

  // The window's path of a rename: an opencode.json whose model is chosen
  // by the top-level "model", a plural agent's text and a plural command's
  // object; the page renames m-a to m-q and saves. Every choice follows in
  // its own form, and every other byte stays.
  void openCodeChoicesFollowARenameThroughSave() {
    Env env;
    const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + "/opencode";
    QVERIFY(QDir().mkpath(folder));
    // The other two names OpenCode's config can have are removed so that the page settles on
    // opencode.json, which the check of configFile() below confirms.
    QFile::remove(folder + "/config.json");
    QFile::remove(folder + "/opencode.jsonc");
    // The tests share one HOME: the next one finds no provider of this one.
    const auto cleanup = qScopeGuard([&] { QFile::remove(folder + "/opencode.json"); });
    // Plain literals: moc reads this file and loses its way in raw strings.
    const QString before =
        "{\n  // mine\n  \"model\": \"fake/m-a\",\n"
        "  \"agents\": {\"rev\": {\"description\": \"reviewer\", \"mode\": \"primary\", "
        "\"model\": \"fake/m-a\"}},\n"
        "  \"commands\": {\"bye\": {\"template\": \"Bye $ARGUMENTS\", "
        "\"model\": {\"providerID\": \"fake\", \"model\": \"m-a\"}}},\n"
        "  \"provider\": {\"fake\": {\"name\": \"Fake\", \"npm\": \"@ai-sdk/openai-compatible\",\n"
        "    \"options\": {\"baseURL\": \"https://fake.example/v1\", \"apiKey\": \"k\"},\n"
        "    \"models\": {\"m-a\": {\"name\": \"A\"}, \"m-b\": {\"name\": \"B\"}}}}\n}\n";
    {
      // The inner scope closes the file, and so flushes it, before the page reads it.
      QFile file(folder + "/opencode.json");
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(before.toUtf8());
    }
    OpenCodePageController page;
    env.attach(page);
    page.reload();
    QUORVANE_TRY_VERIFY(page.loaded());
    QCOMPARE(page.configFile(), folder + "/opencode.json");
    auto form = openForm<OpenCodeFormController>(page, "fake");
    const QString sep(QChar(0x0001));
    // A row is one string of three pieces joined by U+0001: the id, the shown name, and the id the
    // model had when the form opened. Right after opening, the first and third are equal.
    QCOMPARE(form->models()->rows(), (QStringList{"m-a" + sep + "A" + sep + "m-a", "m-b" + sep + "B" + sep + "m-b"}));
    // This changes the first piece of row 0 and leaves the third as m-a. That pair, m-q now and
    // m-a before, is what makes the change a rename and not a removal plus an addition, so the
    // choices can follow.
    form->models()->setModelId(0, "m-q");
    form->submit();
    QVERIFY(settle(page));
    QCOMPARE(page.error(), QString());
    QVERIFY(!page.sheetOpen());
    QFile file(page.configFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The fixture holds "m-a" in four places: the top-level model, the agent's text, the command's
    // object and the key under models. Replacing them in a copy gives the full expected text, so a
    // lost comment or changed spacing fails too. The // comment also rules out reading the file
    // back with readJson().
    QCOMPARE(QString::fromUtf8(file.readAll()), QString(before).replace("m-a", "m-q"));
  }

  // A rename in the window to an id holding '#', and a model added under
  // one: OpenCode would read the '#' in its choices as a variant's start and
  // could not run the model, so the store refuses the save, naming the id.
  // The refusal shows as the store's other refusals do, in the sheet and on
  // the page's error line, in the store's words in either language; the
  // sheet stays open and the file keeps every byte.
  void openCodeRefusesAnIdHoldingAHash() {
    Env env;
    const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + "/opencode";
    QVERIFY(QDir().mkpath(folder));
    QFile::remove(folder + "/config.json");
    QFile::remove(folder + "/opencode.jsonc");
    const auto cleanup = qScopeGuard([&] { QFile::remove(folder + "/opencode.json"); });
    // Kept as bytes because the refused save must leave the file identical. The top-level choice
    // already carries a variant, "m-a#high", which shows the meaning '#' has in a choice and why
    // an id can't hold one.
    const QByteArray before =
        "{\n  // mine\n  \"model\": \"fake/m-a#high\",\n"
        "  \"agents\": {\"rev\": {\"description\": \"reviewer\", \"mode\": \"primary\", "
        "\"model\": {\"providerID\": \"fake\", \"model\": \"m-a\"}}},\n"
        "  \"provider\": {\"fake\": {\"name\": \"Fake\", \"npm\": \"@ai-sdk/openai-compatible\",\n"
        "    \"options\": {\"baseURL\": \"https://fake.example/v1\", \"apiKey\": \"k\"},\n"
        "    \"models\": {\"m-a\": {\"name\": \"A\"}, \"m-b\": {\"name\": \"B\"}}}}\n}\n";
    // A file that can't be opened gives an empty array, which differs from the fixture, so a
    // deleted file fails the comparison as well.
    auto fileBytes = [&] {
      QFile file(folder + "/opencode.json");
      return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    {
      QFile file(folder + "/opencode.json");
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(before);
    }
    struct Case {
      const char* what;
      I18n::LangMode lang;
      bool addsRow;  // else m-a is renamed
      QString id;
    };
    const Case cases[] = {
        {"m-a renamed m#q", I18n::LangMode::En, false, "m#q"},
        {"m-a renamed m#q, in Chinese", I18n::LangMode::Zh, false, "m#q"},
        {"a model added as n#v", I18n::LangMode::En, true, "n#v"},
    };
    // A refused save leaves the file as it was, so the cases can share one fixture. Each builds
    // its own page and form, and no typed input or error carries over.
    for (const Case& c : cases) {
      qInfo("%s", c.what);
      // Set before the page is attached, so the page works in this language from its first load.
      env.services.i18n().setLangMode(c.lang);
      OpenCodePageController page;
      env.attach(page);
      page.reload();
      QUORVANE_TRY_VERIFY(page.loaded());
      auto form = openForm<OpenCodeFormController>(page, "fake");
      if (c.addsRow) {
        form->models()->addRow();
        // The fixture lists two models, at rows 0 and 1, so the added row is number 2.
        form->models()->setModelId(2, c.id);
      } else {
        form->models()->setModelId(0, c.id);
      }
      form->submit();
      QVERIFY(settle(page));
      // Built once for both languages: the Chinese case expects the same English sentence as the
      // others, with only the id put in.
      const QString refusal = "model id '" + c.id +
                              "' holds '#', which OpenCode reads as the start of a variant, so it could not run "
                              "that model: choose an id without '#'";
      QCOMPARE(page.sheetError(), refusal);
      QCOMPARE(page.error(), refusal);
      QVERIFY(page.sheetOpen());
      QCOMPARE(fileBytes(), before);
    }
    env.services.i18n().setLangMode(I18n::LangMode::En);
  }

  // The same through the pi page: the enabled models of settings.json name
  // the renamed model, once with a thinking level; they follow it with the
  // default, and the other entries stay.
  void piEnabledModelsFollowARenameThroughSave() {
    Env env;
    const QString agent = home() + "/.pi/agent";
    QVERIFY(QDir().mkpath(agent));
    // Runs on a failed check too. The later pi test counts providers and would find "fake" if
    // models.json stayed.
    const auto cleanup = qScopeGuard([&] {
      QFile::remove(agent + "/models.json");
      QFile::remove(agent + "/settings.json");
    });
    // True only if the file opened and every byte was taken; the file is closed on return, so the
    // page reads the complete text.
    auto write = [](const QString& path, const QString& text) {
      QFile file(path);
      return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) == text.toUtf8().size();
    };
    QVERIFY(write(agent + "/models.json",
                  "{\"providers\": {\"fake\": {\"baseUrl\": \"https://fake.example/v1\", \"apiKey\": \"k\", "
                  "\"api\": \"openai-completions\", \"models\": [{\"id\": \"m-a\", \"name\": \"A\"}, "
                  "{\"id\": \"m-b\", \"name\": \"B\"}]}}}\n"));
    // The entries cover four cases: the renamed model with a level after ':', another provider's
    // model, the renamed model alone, and "fake/m-?", which doesn't spell the id m-a and so must
    // stay as it is.
    const QString settings =
        "{\n  \"defaultProvider\": \"fake\",\n  \"defaultModel\": \"m-a\",\n  \"enabledModels\": [\n"
        "    \"fake/m-a:high\",\n    \"loop/l1\",\n    \"fake/m-a\",\n    \"fake/m-?\"\n  ]\n}\n";
    QVERIFY(write(agent + "/settings.json", settings));
    PiPageController page;
    env.attach(page);
    page.reload();
    QUORVANE_TRY_VERIFY(page.loaded());
    auto form = openForm<PiFormController>(page, "fake");
    const QString sep(QChar(0x0001));
    QCOMPARE(form->models()->rows(), (QStringList{"m-a" + sep + "A" + sep + "m-a", "m-b" + sep + "B" + sep + "m-b"}));
    form->models()->setModelId(0, "m-q");
    form->submit();
    QVERIFY(settle(page));
    QCOMPARE(page.error(), QString());
    QFile file(agent + "/settings.json");
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Two replacements are needed, as the enabled models carry the provider in front and the
    // default model is the bare id. "fake/m-a:high" becomes "fake/m-q:high", so the level is
    // expected to survive.
    QCOMPARE(QString::fromUtf8(file.readAll()), QString(settings).replace("fake/m-a", "fake/m-q").replace(
                                                    "\"defaultModel\": \"m-a\"", "\"defaultModel\": \"m-q\""));
  }

  // This agent has one configuration instead of a list of providers, so the form is opened without
  // an id even though it may edit what is already there.
  void claudeConfigureAndClear() {
    Env env;
    ClaudePageController page;
    env.attach(page);
    page.reload();
    QUORVANE_TRY_VERIFY(page.loaded());
    QVERIFY(!page.configured());
    auto form = openForm<ClaudeFormController>(page);
    // The spaces around the address are deliberate: the value read back below has none, so they
    // are dropped before the save.
    form->setBaseUrl(" https://gw.example/anthropic ");
    form->setApiKey("sk-claude");
    // Tier 0 is Sonnet: the value comes out under ANTHROPIC_DEFAULT_SONNET_MODEL below. The index
    // follows the order of the tiers and is not a key.
    form->setTierModel(0, "son-1");
    form->submit();
    QVERIFY(settle(page));
    QVERIFY(page.configured());
    // No name was typed, so the card is titled with the host of the address.
    QCOMPARE(page.displayName(), QString("gw.example"));
    const QJsonObject env1 = readJson(page.configFile())["env"].toObject();
    QCOMPARE(env1["ANTHROPIC_BASE_URL"].toString(), QString("https://gw.example/anthropic"));
    QCOMPARE(env1["ANTHROPIC_DEFAULT_SONNET_MODEL"].toString(), QString("son-1"));
    page.askDelete("claude");
    // Passes the id that askDelete() left to be confirmed, as the page's dialog would, instead of
    // repeating the literal.
    page.confirmDelete(page.confirmId());
    QVERIFY(settle(page));
    QVERIFY(!page.configured());
    // Clearing removes the whole "env" object, not just the values in it.
    QVERIFY(!readJson(page.configFile()).contains("env"));
  }

  // Checks that changes made by the page keep the user's own settings in the same file, and that
  // the active provider is named or absent but never left pointing to a deleted one.
  void codexAddActivateDeleteKeepsValidToml() {
    Env env;
    QDir().mkpath(home() + "/.codex");
    {
      QFile file(home() + "/.codex/config.toml");
      // Qt truncates a file opened with WriteOnly alone, so the content is just this fixture.
      // approval_policy stands for a setting the page doesn't own.
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("# mine\napproval_policy = \"never\"\n");
    }
    CodexPageController page;
    env.attach(page);
    page.reload();
    QUORVANE_TRY_VERIFY(page.loaded());
    QVERIFY(page.fileExists());
    // Each newly added provider becomes the active one: model_provider is "alpha" after the first
    // pass and "beta" after the second. That is why activating alpha afterwards is a real change.
    for (const char* name : {"Alpha", "Beta"}) {
      auto form = openForm<CodexFormController>(page);
      form->typeName(name);
      form->setBaseUrl("https://gw.example/v1");
      form->setApiKey("sk-1");
      form->submit();
      QVERIFY(settle(page));
      QCOMPARE(page.error(), QString());
      toml::table t = readCodex();
      // value_or() turns a missing key or one of another type into an empty string, so both fail
      // the comparison without throwing.
      QCOMPARE(t["model_provider"].value_or(std::string()), QString(name).toLower().toStdString());
      QCOMPARE(t["approval_policy"].value_or(std::string()), std::string("never"));
      QCOMPARE(t["model_providers"][QString(name).toLower().toStdString()]["wire_api"].value_or(std::string()),
               std::string("responses"));
    }
    page.activate("alpha");
    QVERIFY(settle(page));
    QCOMPARE(readCodex()["model_provider"].value_or(std::string()), std::string("alpha"));
    // The rows keep the order in which the providers were added, so alpha is the first.
    QVERIFY(page.rows()->rows().front().active);

    // An unknown id is refused through the page's error line, and alpha stays active for the
    // deletion that follows.
    page.activate("gone");
    QVERIFY(settle(page));
    QCOMPARE(page.error(), QString("provider 'gone' not found in config.toml"));

    // Alpha is the active provider here. Its deletion takes model_provider away as well and
    // doesn't promote beta, which stays in the file as a table.
    page.askDelete("alpha");
    page.confirmDelete("alpha");
    QVERIFY(settle(page));
    toml::table t = readCodex();
    QVERIFY(!t.contains("model_provider"));
    // Indexing a missing key gives an empty view that converts to false, so no throw happens
    // whether or not the table is there.
    QVERIFY(!t["model_providers"]["alpha"]);
    QVERIFY(t["model_providers"]["beta"].is_table());
    QCOMPARE(page.rows()->count(), 1);
  }

  void piAddSetDefaultDelete() {
    Env env;
    PiPageController page;
    env.attach(page);
    page.reload();
    QUORVANE_TRY_VERIFY(page.loaded());
    for (const char* name : {"One", "Two"}) {
      auto form = openForm<PiFormController>(page);
      form->typeName(name);
      form->setBaseUrl("https://pi.example");
      form->setApiKey("sk-pi");  // pi reads no models.json with a provider lacking one
      // The row is an id, a separator and an empty name. The name is put in as typed, so the model
      // ids are "m-One" and "m-Two" while the provider ids become "one" and "two".
      form->models()->setRows({QString("m-%1").arg(name) + QChar(0x0001)});
      form->submit();
      // Read before the wait because the form's own check of the input answers within submit();
      // the page's error is known after the store has answered.
      QCOMPARE(form->error(), QString());
      QVERIFY(settle(page));
      QCOMPARE(page.error(), QString());
    }
    // A row added with the id a listed row has is refused in the sheet: pi
    // would hold two models of that id.
    const QString models = home() + "/.pi/agent/models.json";
    // The lambda runs at once and closes the file on return, so the bytes are taken before the
    // refused save and no handle stays open during it.
    const QByteArray before = [&] {
      QFile file(models);
      return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    auto form = openForm<PiFormController>(page, "one");
    form->models()->addRow();
    form->models()->setModelId(1, "m-One");
    form->submit();
    QVERIFY(settle(page));
    QCOMPARE(page.sheetError(), QString("two models have the id 'm-One': give one of them another id"));
    QVERIFY(page.sheetOpen());
    QFile after(models);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), before);
    // The refusal left the sheet open with its input, so it is closed by hand before the page is
    // used further.
    page.closeSheet();

    // Activating names a provider, but pi's settings need a model too: the provider's first one,
    // "m-Two", becomes the default along with it.
    page.activate("two");
    QVERIFY(settle(page));
    const QJsonObject settings = readJson(home() + "/.pi/agent/settings.json");
    QCOMPARE(settings["defaultProvider"].toString(), QString("two"));
    QCOMPARE(settings["defaultModel"].toString(), QString("m-Two"));
    QVERIFY(page.rows()->rows().at(1).active);
    page.askDelete("two");
    page.confirmDelete("two");
    QVERIFY(settle(page));
    // Deleting the default provider also takes its entry out of settings.json, so pi isn't left
    // with a default that no longer exists.
    QVERIFY(!readJson(home() + "/.pi/agent/settings.json").contains("defaultProvider"));
    QCOMPARE(page.rows()->count(), 1);
  }

  // "requested" separates refusals made before anything is sent from answers of the server. A
  // blank key and one with a line break, which would start a new header line, must reach no
  // server; their status of 200 would make a request that did go out succeed and so be noticed.
  void fetchWordingAndKeysRefusedBeforeAnyRequest_data() {
    QTest::addColumn<int>("status");  // 0: the server is gone
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("requested");
    QTest::newRow("401") << 401 << "sk-1" << "Invalid API key" << true;
    QTest::newRow("connection refused") << 0 << "sk-1" << "Fetch failed — fill in manually: " << false;
    QTest::newRow("blank key") << 200 << " \t" << "Fill in the API key first" << false;
    QTest::newRow("line break in key") << 200 << "sk-1\nX-Evil: 1" << "Invalid API key" << false;
    QTest::newRow("ok") << 200 << "sk-1" << "" << true;
  }
  void fetchWordingAndKeysRefusedBeforeAnyRequest() {
    QFETCH(int, status);
    QFETCH(QString, key);
    QFETCH(QString, message);
    QFETCH(bool, requested);
    Env env;
    // The reply mixes an object with an id, a string holding an escaped control character and a
    // plain string. Both shapes are accepted and the middle entry is dropped, which leaves k1 and
    // k2.
    env.server.set("/models", {status, R"({"data":[{"id":"k1"},"bad\u0007id","k2"]})", ""});
    if (status == 0) env.server.stop();
    OpenCodePageController page;
    env.attach(page);
    auto form = openForm<OpenCodeFormController>(page);
    // This address leads to the id that Env's models_url answers, so the request lands on the
    // loopback server and doesn't leave the machine.
    form->setBaseUrl("https://api.moonshot.cn/v1/");
    form->setApiKey(key);
    form->fetchModels();
    // True right after the call even for a refused key, as the refusal also arrives through the
    // event loop. The form therefore has one way of finishing, and the wait below covers each
    // case.
    QVERIFY(form->fetching());
    QUORVANE_TRY_VERIFY(!form->fetching());
    if (message.isEmpty()) {
      QCOMPARE(form->fetchError(), QString());
    } else {
      // Compares the start because the text after a failed connection comes from the network layer
      // and varies by platform; the next check requires that some text does follow.
      QVERIFY2(form->fetchError().startsWith(message), qPrintable(form->fetchError()));
    }
    if (status == 0) QVERIFY(form->fetchError().size() > message.size());
    QCOMPARE(env.server.requests() > 0, requested);
    if (message.isEmpty()) {
      const QString sep(QChar(0x0001));
      // Fetched rows have one separator and no third piece: they weren't in the file, so they have
      // no earlier id to be renamed from.
      QCOMPARE(form->models()->rows(), (QStringList{"k1" + sep, "k2" + sep}));
    }
  }

  // A vendor that answers 200 with a page that is not JSON: the fetch fails,
  // and the OpenCode and Codex forms say so with the parser's reason, in
  // both languages; what was typed stays.
  void aReplyThatIsNotJsonSaysWhy_data() {
    QTest::addColumn<QString>("agent");
    QTest::addColumn<I18n::LangMode>("mode");
    QTest::addColumn<QString>("failed");
    // Gives four rows, each agent in each language. The prefix is translated, while the reason
    // after it is not.
    for (const char* agent : {"opencode", "codex"}) {
      QTest::newRow(QByteArray(agent) + "-en") << agent << I18n::LangMode::En << "Fetch failed — fill in manually: ";
      QTest::newRow(QByteArray(agent) + "-zh") << agent << I18n::LangMode::Zh << "获取失败，可手动填写: ";
    }
  }
  void aReplyThatIsNotJsonSaysWhy() {
    QFETCH(QString, agent);
    QFETCH(I18n::LangMode, mode);
    QFETCH(QString, failed);
    Env env;
    env.services.i18n().setLangMode(mode);
    env.server.set("/models", {200, "<html><body>Bad gateway</body></html>", ""});
    // The JSON parser's own sentence, shown unchanged in both languages. It is compared in full,
    // so a parser that words its errors differently changes this expectation.
    const QString reason =
        "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<'";
    const QString sep(QChar(0x0001));
    QString fetchError;
    if (agent == "opencode") {
      OpenCodePageController page;
      env.attach(page);
      auto form = openForm<OpenCodeFormController>(page);
      form->setBaseUrl("https://api.moonshot.cn/v1");
      form->setApiKey("sk-1");
      // A row typed by hand. A successful fetch would replace it, as ids missing from the answer
      // are dropped, so finding it afterwards shows that the failed one never merged.
      form->models()->setRows({"typed" + sep + "Mine"});
      form->fetchModels();
      QUORVANE_TRY_VERIFY(!form->fetching());
      fetchError = form->fetchError();
      QCOMPARE(form->models()->rows(), QStringList{"typed" + sep + "Mine"});
    } else {
      CodexPageController page;
      env.attach(page);
      auto form = openForm<CodexFormController>(page);
      form->setBaseUrl("https://api.moonshot.cn/v1");
      form->setApiKey("sk-1");
      form->fetchModels();
      QUORVANE_TRY_VERIFY(!form->fetching());
      fetchError = form->fetchError();
      // This form has a single model field instead of rows. Nothing was typed into it, and a
      // failed fetch must not fill it.
      QCOMPARE(form->model(), QString());
    }
    // One request exactly: a reply that can't be parsed is not asked for again.
    QCOMPARE(env.server.requests(), 1);
    QCOMPARE(fetchError, failed + reason);
  }
};

QUORVANE_DESKTOP_TEST(ProviderStoresE2ETest, Guiless)
#include "provider_stores_e2e_test.moc"
