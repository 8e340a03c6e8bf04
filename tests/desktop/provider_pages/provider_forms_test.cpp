// The four provider forms against the recording fake: each form's submit
// checks in order with their messages, what a preset fills or overwrites,
// key derivation stopping at the first typed key, and the model fetch.
#include <QtTest/QtTest>

#include <memory>

#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/provider_test_env.hpp"
#include "provider_pages/provider_forms.hpp"
#include "provider_pages/provider_text_rules.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

namespace {

// The separator the model rows use between ID and display name; the tables write "|" in its place.
const QString S(providertext::kRowSeparator);

// Turns the tables' short form into model rows: "m1|One;m2|" gives two, m1 shown as One and m2
// without a display name.
QStringList rows(const QString& joined) {
  // Splitting an empty string would give one empty row, not none.
  if (joined.isEmpty()) return {};
  QStringList out = joined.split(QLatin1Char(';'));
  for (QString& r : out) r.replace(QLatin1Char('|'), S);
  return out;
}

// A page with its sheet open on a new (or listed) entry, and its form.
template <typename Page, typename Form>
struct Open {
  // Members are destroyed in reverse order, so the form, which holds a pointer to the page, goes
  // first, then the page, and the environment last.
  quorvane::test::ProviderTestEnv env;
  Page page;
  // Held by pointer so that a test can destroy the form while the page and the environment live
  // on.
  std::unique_ptr<Form> form = std::make_unique<Form>();
  // The page has its sheet open before the form is attached and started. The last drain lets the
  // work queued by start() finish, the catalog load among it.
  explicit Open(bool existing = false) {
    env.attach(page);
    if (existing) {
      // firstId() also puts the entry into the fake backend, so it has to run before reload() for
      // the page to list it.
      const std::string id = firstId();
      page.reload();
      env.drain();
      page.openEdit(QString::fromStdString(id));
    } else {
      // No reload on this path, so the page of a new entry has not listed any providers yet; the
      // test of pi's key rule relies on that.
      page.openNew();
    }
    form->setPage(&page);
    form->start();
    env.drain();
  }
  // Specialised for each page: stores one entry in the backend and returns its id.
  std::string firstId();
};

// The specialisations stand ahead of the tests, since they must be declared before the constructor
// is first instantiated with their types.
template <>
std::string Open<OpenCodePageController, OpenCodeFormController>::firstId() {
  OpenCodeProviderEntry e{"old-key", "Old", "@ai-sdk/anthropic", "https://old.example", "sk-old", {{"m", ""}}};
  env.backend.opencode.providers = {e};
  return e.id;
}
template <>
std::string Open<CodexPageController, CodexFormController>::firstId() {
  CodexProviderEntry e{"old-key", "Old", "https://old.example", "responses", "sk-old", "", false};
  env.backend.codex.providers = {e};
  return e.id;
}
template <>
std::string Open<PiPageController, PiFormController>::firstId() {
  // The closing `true` marks the entry as the default; anExistingKeyNeverChanges looks for it in
  // what is saved.
  PiProviderEntry e{"old-key", "Old", "https://old.example", "sk-old", "openai-responses", {{"m", ""}}, true};
  env.backend.pi.providers = {e};
  return e.id;
}
template <>
std::string Open<ClaudePageController, ClaudeFormController>::firstId() {
  // The tests open this form on new entries, so nothing is stored. The definition is still needed,
  // because the constructor names firstId() for every page.
  return "";
}

using OpenCodeOpen = Open<OpenCodePageController, OpenCodeFormController>;
using CodexOpen = Open<CodexPageController, CodexFormController>;
using PiOpen = Open<PiPageController, PiFormController>;
using ClaudeOpen = Open<ClaudePageController, ClaudeFormController>;

// The two slashes at the end are deliberate input: the fetch tests expect this address to be
// matched to "kimi" all the same.
const char* kKimiBase = "https://api.moonshot.cn/v1//";

}  // namespace

// A slot ending in _data fills the table for the slot of the same name, which runs once per row.
// Each run builds its own environment, so what the fake backend recorded belongs to that run
// alone.
class ProviderFormsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // --- Submit checks -------------------------------------------------------------

  void openCodeSubmit_data() {
    // The checks run in the order key, key format, base, scheme, models, and the first failure
    // gives the message. Several rows therefore break a later field as well: "my--key" also has a
    // blank base, yet the format message is expected.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("models");
    QTest::addColumn<QString>("error");
    QTest::newRow("nothing: key first") << "" << "" << "" << "Provider key is required";
    QTest::newRow("spaces only key") << " \t " << "https://x" << "m|" << "Provider key is required";
    QTest::newRow("double dash before base") << "my--key" << "" << "" << "Use lowercase letters, digits and single dashes (e.g. my-deepseek)";
    QTest::newRow("leading dash") << "-key" << "https://x" << "m|" << "Use lowercase letters, digits and single dashes (e.g. my-deepseek)";
    QTest::newRow("trailing dash") << "key-" << "https://x" << "m|" << "Use lowercase letters, digits and single dashes (e.g. my-deepseek)";
    // Spaces and tabs are trimmed, a line feed is not; it stays in the key and breaks its format.
    QTest::newRow("line break is not trimmed") << "key\n" << "https://x" << "m|" << "Use lowercase letters, digits and single dashes (e.g. my-deepseek)";
    QTest::newRow("blank base before models") << "ok" << " " << "" << "Base URL is required";
    // The scheme is compared with small letters only, so capitals are refused here although an
    // address in capitals is otherwise valid.
    QTest::newRow("scheme in capitals") << "ok" << "HTTPS://x" << "m|" << "URL must start with http:// or https://";
    QTest::newRow("ftp") << "ok" << "ftp://x" << "m|" << "URL must start with http:// or https://";
    // Rows that carry a display name but no ID do not count as models.
    QTest::newRow("names only") << "ok" << "https://x" << "|One;|Two" << "Add at least one model ID";
    QTest::newRow("space id passes") << "ok" << "https://x" << " |" << "";
    // Trimming and lower-casing come before the format check, so "  My-Key " passes as "my-key".
    QTest::newRow("mixed case key with spaces") << "  My-Key " << " http://x " << "m|" << "";
  }
  void openCodeSubmit() {
    QFETCH(QString, key);
    QFETCH(QString, base);
    QFETCH(QString, models);
    QFETCH(QString, error);
    OpenCodeOpen o;
    // The key is typed before the name, so the name cannot derive one. This matters in the rows
    // with an empty key: "Name" would otherwise fill in "name" and a later check would answer.
    o.form->typeKey(key);
    o.form->setBaseUrl(base);
    o.form->typeName("  Name ");
    o.form->setApiKey(" sk-1\t");
    o.form->models()->setRows(rows(models));
    o.form->submit();
    o.env.drain();
    QCOMPARE(o.form->error(), error);
    // A refused submit must store nothing, and an accepted one exactly one entry.
    QCOMPARE(o.env.backend.openCodeSaved.size(), size_t(error.isEmpty() ? 1 : 0));
    // Nothing was saved in the refused rows, so front() below would read from an empty list.
    if (!error.isEmpty()) return;
    const OpenCodeProviderEntry& saved = o.env.backend.openCodeSaved.front();
    // The table gives the key as typed, so the expected value goes through the same normalising
    // rule; the base below is trimmed likewise.
    QCOMPARE(QString::fromStdString(saved.id), providertext::normalizedKey(key));
    QCOMPARE(saved.name, std::string("Name"));
    QCOMPARE(saved.base_url, providertext::trimSpacesTabs(base).toStdString());
    QCOMPARE(saved.api_key, std::string("sk-1"));
    QCOMPARE(saved.npm, std::string("@ai-sdk/openai-compatible"));
  }

  // The package picker claims only what the file names: a listed provider
  // without a package (an override of one OpenCode ships) shows none and
  // saves none unless the user picks one; a new provider starts on the
  // first choice.
  void openCodePackageFollowsTheFile_data() {
    // In `pick`, -1 leaves the picker alone; in `shown`, -1 means that no choice is selected.
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QString>("listed");
    QTest::addColumn<int>("pick");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("saved");
    QTest::newRow("listed without a package") << true << "" << -1 << -1 << "";
    QTest::newRow("listed without, the user picks one") << true << "" << 2 << 2 << "@ai-sdk/anthropic";
    QTest::newRow("listed with one") << true << "@ai-sdk/google" << -1 << 3 << "@ai-sdk/google";
    // A package the picker does not offer shows as no choice, but is saved back unchanged.
    QTest::newRow("listed with one the picker lacks") << true << "@acme/sdk" << -1 << -1 << "@acme/sdk";
    QTest::newRow("new provider") << false << "" << -1 << 0 << "@ai-sdk/openai-compatible";
  }
  void openCodePackageFollowsTheFile() {
    QFETCH(bool, existing);
    QFETCH(QString, listed);
    QFETCH(int, pick);
    QFETCH(int, shown);
    QFETCH(QString, saved);
    // Set up by hand because the shared fixture's listed entry has a fixed package, while here the
    // package comes from the row.
    quorvane::test::ProviderTestEnv env;
    env.backend.opencode.providers = {
        {"anthropic", "anthropic", listed.toStdString(), "http://127.0.0.1:9/v1", "", {{"fake-model", ""}}}};
    OpenCodePageController page;
    env.attach(page);
    page.reload();
    env.drain();
    if (existing) {
      page.openEdit("anthropic");
    } else {
      page.openNew();
    }
    OpenCodeFormController form;
    form.setPage(&page);
    form.start();
    env.drain();
    if (pick >= 0) form.choosePackage(pick);
    QCOMPARE(form.packageIndex(), shown);
    // A new entry must pass the submit checks, so its required fields are filled; the listed one
    // brings its own.
    if (!existing) {
      form.typeKey("mine");
      form.typeName("Mine");
      form.setBaseUrl("http://127.0.0.1:9/v1");
      form.models()->setRows(rows("m|"));
    }
    form.submit();
    env.drain();
    QCOMPARE(form.error(), QString());
    QCOMPARE(env.backend.openCodeSaved.size(), size_t(1));
    QCOMPARE(QString::fromStdString(env.backend.openCodeSaved.front().npm), saved);
  }

  void codexSubmit_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("error");
    const QString format = "Use lowercase letters, digits and single dashes (e.g. my-deepseek)";
    const QString reserved = "openai / ollama / lmstudio are reserved by Codex and cannot be used";
    QTest::newRow("empty key before all") << "" << "" << "Provider key is required";
    // The key is lower-cased before it is compared with the reserved names. The base is blank in
    // this row, so it also shows that this check comes before the one for the base.
    QTest::newRow("OpenAI is reserved once lower-cased") << "OpenAI" << "" << reserved;
    QTest::newRow("ollama") << "ollama" << "https://x" << reserved;
    QTest::newRow("lmstudio with spaces") << " lmstudio " << "https://x" << reserved;
    QTest::newRow("underscore") << "my_key" << "https://x" << format;
    QTest::newRow("-abc") << "-abc" << "https://x" << format;
    QTest::newRow("abc-") << "abc-" << "https://x" << format;
    QTest::newRow("a--b") << "a--b" << "https://x" << format;
    // The reserved names are matched whole; a key that merely begins with one is accepted.
    QTest::newRow("openai-like but valid") << "openai-2" << "https://x" << "";
    QTest::newRow("blank base") << "ok" << "" << "Base URL is required";
    QTest::newRow("no scheme") << "ok" << "api.example.com" << "URL must start with http:// or https://";
    QTest::newRow("HTTPS in capitals") << "ok" << "HTTPS://api" << "URL must start with http:// or https://";
    QTest::newRow("trimmed and lower-cased") << "  My-Key " << "https://x" << "";
  }
  void codexSubmit() {
    QFETCH(QString, key);
    QFETCH(QString, base);
    QFETCH(QString, error);
    CodexOpen o;
    o.form->typeKey(key);
    o.form->setBaseUrl(base);
    o.form->setModel(" gpt-x ");
    o.form->submit();
    o.env.drain();
    QCOMPARE(o.form->error(), error);
    QCOMPARE(o.env.backend.codexSaved.size(), size_t(error.isEmpty() ? 1 : 0));
    if (!error.isEmpty()) return;
    // Reached in the accepted rows alone, where exactly one entry was recorded.
    const CodexProviderEntry& saved = o.env.backend.codexSaved.front();
    QCOMPARE(QString::fromStdString(saved.id), providertext::normalizedKey(key));
    QCOMPARE(saved.name, std::string());  // no name is the store's business
    QCOMPARE(saved.model, std::string("gpt-x"));
    // The form was not told a wire API, so the value a new entry starts on is saved.
    QCOMPARE(saved.wire_api, std::string("responses"));
  }

  void piSubmit_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("models");
    QTest::addColumn<QString>("apiKey");
    QTest::addColumn<QString>("error");
    const QString needsKey = "Enter an API key: pi reads nothing from models.json while a provider lists models "
                             "without one (the key itself, or the name of an environment variable that holds it)";
    QTest::newRow("key first") << "" << "" << "" << "" << "Provider key is required";
    // The base, the models and the API key are missing as well; the format message shows that the
    // key's checks come first.
    QTest::newRow("format before base") << "a--b" << "" << "" << "" << "Use lowercase letters, digits and single dashes (e.g. my-deepseek)";
    QTest::newRow("base before models") << "ok" << "" << "" << "" << "Base URL is required";
    QTest::newRow("scheme") << "ok" << "Http://x" << "m|" << "" << "URL must start with http:// or https://";
    // The API key is blank here too, yet the message is about models, so the check for the API key
    // comes last.
    QTest::newRow("models") << "ok" << "https://x" << "|only name" << "" << "Enter at least one model ID";
    QTest::newRow("no API key") << "ok" << "https://x" << "m|" << "" << needsKey;
    // Blanks are trimmed first, so they count as no key.
    QTest::newRow("an API key of blanks") << "ok" << "https://x" << "m|" << " \t " << needsKey;
    // "deepseek" is among the providers pi ships, and for those a missing API key is no error,
    // although models are listed.
    QTest::newRow("no API key for a provider pi ships") << "deepseek" << "https://x" << "m1|One;m2|" << "" << "";
    QTest::newRow("valid") << " Pi-Key " << "https://x" << "m1|One;m2|" << "sk" << "";
  }
  void piSubmit() {
    QFETCH(QString, key);
    QFETCH(QString, base);
    QFETCH(QString, models);
    QFETCH(QString, apiKey);
    QFETCH(QString, error);
    PiOpen o;
    o.form->typeKey(key);
    o.form->setBaseUrl(base);
    o.form->setApiKey(apiKey);
    o.form->models()->setRows(rows(models));
    o.form->submit();
    o.env.drain();
    QCOMPARE(o.form->error(), error);
    QCOMPARE(o.env.backend.piSaved.size(), size_t(error.isEmpty() ? 1 : 0));
    if (!error.isEmpty()) return;
    const PiProviderEntry& saved = o.env.backend.piSaved.front();
    QCOMPARE(QString::fromStdString(saved.id), providertext::normalizedKey(key));
    QCOMPARE(saved.api, std::string("anthropic-messages"));
    // Both accepted rows list m1 and m2, so the count and the first name can be fixed here.
    QCOMPARE(saved.models.size(), size_t{2});
    QCOMPARE(saved.models[0].name, std::string("One"));
    QCOMPARE(saved.is_default, false);
  }

  void claudeSubmit_data() {
    // This form has no key or model list to check, so the table is about the base alone.
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << "" << "Base URL is required";
    QTest::newRow("spaces only") << "   " << "Base URL is required";
    QTest::newRow("ftp") << "ftp://x" << "URL must start with http:// or https://";
    QTest::newRow("capitals") << "HTTPS://x" << "URL must start with http:// or https://";
    // The one accepted row; that is why the body can compare with a fixed address.
    QTest::newRow("spaces around") << "  https://gw.example/anthropic\t" << "";
  }
  void claudeSubmit() {
    QFETCH(QString, base);
    QFETCH(QString, error);
    ClaudeOpen o;
    o.form->setBaseUrl(base);
    o.form->typeName(" As typed ");
    o.form->setTierModel(1, "  opus-x ");
    o.form->setTierName(1, " Opus X ");
    o.form->submit();
    o.env.drain();
    QCOMPARE(o.form->error(), error);
    QCOMPARE(o.env.backend.claudeSaved.size(), size_t(error.isEmpty() ? 1 : 0));
    if (!error.isEmpty()) return;
    const ClaudeProviderEntry& saved = o.env.backend.claudeSaved.front();
    QCOMPARE(saved.base_url, std::string("https://gw.example/anthropic"));
    // The name is saved with its blanks, unlike in the OpenCode form, while the tier's model and
    // name below are trimmed.
    QCOMPARE(saved.name, std::string(" As typed "));
    // All three tiers are saved, the blank ones included: the first reads "sonnet," with nothing
    // after the comma.
    QCOMPARE(saved.tiers.size(), size_t{3});
    QCOMPARE(saved.tiers[0].tier + "," + saved.tiers[0].model, std::string("sonnet,"));
    QCOMPARE(saved.tiers[1].tier + "," + saved.tiers[1].model + "," + saved.tiers[1].name,
             std::string("opus,opus-x,Opus X"));
  }

  void aFailedCheckShowsOneMessageAndASuccessClearsIt() {
    CodexOpen o;
    o.form->submit();
    QCOMPARE(o.form->error(), QString("Provider key is required"));
    // The message is chosen at submit, so the second attempt gives it in the new language, and it
    // replaces the first message instead of adding to it.
    o.env.services.i18n().setLangMode(I18n::LangMode::Zh);
    o.form->submit();
    QCOMPARE(o.form->error(), QString("请填写厂商标识"));
    o.form->typeKey("ok");
    o.form->setBaseUrl("https://x");
    o.form->submit();
    // No drain before this line: submit itself clears the old message, without waiting for the
    // save to finish.
    QCOMPARE(o.form->error(), QString());
  }

  // --- Key derivation ---------------------------------------------------------------

  void keyFollowsTheNameUntilTyped_data() {
    // The names are typed one after another into the same form; `key` is what is left after the
    // last one.
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("key");
    QTest::newRow("two words") << QStringList{"DeepSeek Official"} << "deepseek-official";
    // Letters and digits are kept in small letters, and each stretch of other characters becomes
    // one dash with none at the ends: "Acme Cloud (EU) 2" gives "acme-cloud-eu-2".
    QTest::newRow("punctuation") << QStringList{"Acme Cloud (EU) 2"} << "acme-cloud-eu-2";
    QTest::newRow("latin part kept") << QStringList{"Kimi 月之暗面"} << "kimi";
    // With no ASCII letter or digit left, the key falls back to "provider".
    QTest::newRow("only non-ASCII") << QStringList{"月之暗面"} << "provider";
    // "First" gives "first", "Firs" gives "firs", and the empty name derives nothing, so "firs"
    // stays.
    QTest::newRow("clearing keeps the last key") << QStringList{"First", "Firs", ""} << "firs";
    QTest::newRow("spaces keep the last key") << QStringList{"Alpha", "   "} << "alpha";
  }
  void keyFollowsTheNameUntilTyped() {
    QFETCH(QStringList, names);
    QFETCH(QString, key);
    CodexOpen o;
    for (const QString& n : names) o.form->typeName(n);
    QCOMPARE(o.form->key(), key);
    // A derived key must not count as typed, or the next change of name would no longer reach it.
    QVERIFY(!o.form->keyDirty());
  }

  void firstKeystrokeInTheKeyFieldStopsDerivation() {
    OpenCodeOpen o;
    o.form->typeName("My DeepSeek");
    QCOMPARE(o.form->key(), QString("my-deepseek"));
    o.form->typeKey("my-deepseek");  // typing the derived key back still counts
    QVERIFY(o.form->keyDirty());
    o.form->typeName("Other Name");
    QCOMPARE(o.form->key(), QString("my-deepseek"));
    // A preset obeys the same stop: the typed key stays, and so does the name, which is not blank.
    o.form->pickPreset("acme");
    QCOMPARE(o.form->key(), QString("my-deepseek"));
    QCOMPARE(o.form->name(), QString("Other Name"));
  }

  void anExistingKeyNeverChanges() {
    PiOpen o(true);
    QVERIFY(!o.form->isNew());
    QCOMPARE(o.form->key(), QString("old-key"));
    o.form->typeName("Renamed");
    o.form->pickPreset("acme");
    // The id is fixed once an entry exists, so neither the new name nor the preset touches the
    // key, although nobody typed into it.
    QCOMPARE(o.form->key(), QString("old-key"));
    // The preset still works on other fields: the listed entry had openai-responses.
    QCOMPARE(o.form->api(), QString("openai-completions"));
    o.form->submit();
    o.env.drain();
    QCOMPARE(o.env.backend.piSaved.front().is_default, true);
  }

  // A row sends the id it had when the form opened, so the store keeps a
  // renamed model's place and keys; a row added since sends none.
  void renamedRowsCarryTheirOriginalIds() {
    // Generic, because the two forms save different model types. QCOMPARE returns from the lambda
    // alone, so after a failure the test is marked as failed but goes on with the second form.
    auto check = [](const auto& saved) {
      QCOMPARE(saved.size(), size_t{3});
      // A missing original id is shown as "-", which keeps it apart from an empty one.
      QCOMPARE(saved[0].id + "," + saved[0].original_id.value_or("-"), std::string("m2,m"));
      QCOMPARE(saved[1].id + "," + saved[1].original_id.value_or("-"), std::string("n,n"));
      QCOMPARE(saved[2].id + "," + saved[2].original_id.value_or("-"), std::string("fresh,-"));
    };
    // From m, gone, n the removal leaves m and n; row 0 is then renamed to m2 and a third row is
    // added as fresh. The removal has to come first, as it makes index 2 the new row.
    auto edit = [](ModelRowsModel* rows) {
      rows->removeRow(1);
      rows->setModelId(0, "m2");
      rows->setModelName(0, "Two");
      rows->addRow();
      rows->setModelId(2, "fresh");
    };
    {
      quorvane::test::ProviderTestEnv env;
      env.backend.pi.providers = {
          {"p", "P", "https://h.example", "sk", "openai-completions", {{"m", ""}, {"gone", ""}, {"n", "N"}}, false}};
      PiPageController page;
      env.attach(page);
      page.reload();
      env.drain();
      page.openEdit("p");
      PiFormController form;
      form.setPage(&page);
      form.start();
      env.drain();
      edit(form.models());
      form.submit();
      env.drain();
      QCOMPARE(form.error(), QString());
      QCOMPARE(env.backend.piSaved.size(), size_t{1});
      check(env.backend.piSaved.front().models);
    }
    {
      // The same edit on the OpenCode form, with a new environment so that nothing recorded above
      // is counted here.
      quorvane::test::ProviderTestEnv env;
      env.backend.opencode.providers = {
          {"p", "P", "", "https://h.example", "sk", {{"m", ""}, {"gone", ""}, {"n", "N"}}}};
      OpenCodePageController page;
      env.attach(page);
      page.reload();
      env.drain();
      page.openEdit("p");
      OpenCodeFormController form;
      form.setPage(&page);
      form.start();
      env.drain();
      edit(form.models());
      form.submit();
      env.drain();
      QCOMPARE(form.error(), QString());
      QCOMPARE(env.backend.openCodeSaved.size(), size_t{1});
      check(env.backend.openCodeSaved.front().models);
    }
  }

  // The form asks for a key as the store does, by the providers the pi
  // installed ships as the page last listed them; before the first listing,
  // by those every pi ships.
  void piKeyRuleFollowsTheListing_data() {
    // The two providers are chosen so that the answer flips: without a listing deepseek passes and
    // together is refused, and with the listing used below it is the other way round.
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("refused");
    QTest::newRow("not listed yet, a provider every pi ships") << false << "deepseek" << false;
    QTest::newRow("not listed yet, one only newer pis ship") << false << "together" << true;
    QTest::newRow("listed by a pi that ships it") << true << "together" << false;
    // The listing replaces the built-in set and does not add to it, so deepseek needs a key once
    // the listing leaves it out.
    QTest::newRow("listed by a pi that does not ship it") << true << "deepseek" << true;
  }
  void piKeyRuleFollowsTheListing() {
    QFETCH(bool, listed);
    QFETCH(QString, key);
    QFETCH(bool, refused);
    PiOpen o;
    if (listed) {
      // Set after the page was opened, so the form sees it only through the reload and drain that
      // follow.
      o.env.backend.pi.shipped_providers = {"anthropic", "together"};
      o.page.reload();
      o.env.drain();
    }
    o.form->typeKey(key);
    o.form->setBaseUrl("https://x");
    // The other fields are valid and the API key stays blank, so the rule for the API key alone
    // decides.
    o.form->models()->setRows(rows("m|"));
    o.form->submit();
    o.env.drain();
    QCOMPARE(o.form->error().startsWith(QString("Enter an API key")), refused);
    QCOMPARE(o.env.backend.piSaved.size(), size_t(refused ? 0 : 1));
  }

  // pi's refusal of a provider without a key reads in the language in force.
  void piKeyMessageInBothLanguages() {
    PiOpen o;
    o.form->typeKey("ok");
    o.form->setBaseUrl("https://x");
    o.form->models()->setRows(rows("m|"));
    o.env.services.i18n().setLangMode(I18n::LangMode::Zh);
    o.form->submit();
    QVERIFY(o.form->error().startsWith(QString("请填写 API Key")));
    // The refusal comes from submit itself, so no drain is needed before looking.
    QVERIFY(o.env.backend.piSaved.empty());
  }

  // --- Presets ------------------------------------------------------------------------

  void openCodePreset_data() {
    // `picks` are chosen one after another on the same form; the columns from `name` on are the
    // state after the last pick.
    QTest::addColumn<QString>("typedName");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("models");
    QTest::addColumn<QStringList>("picks");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("baseAfter");
    QTest::addColumn<QString>("npm");
    QTest::addColumn<QString>("modelsAfter");
    // Blank fields are filled, but the package is overwritten: a new form starts on
    // @ai-sdk/openai-compatible, and the preset brings @ai-sdk/openai.
    QTest::newRow("empty form") << "" << "" << "" << QStringList{"acme"} << "Acme Cloud" << "acme-cloud"
                                << "https://acme.example/v1" << "@ai-sdk/openai" << "acme-large|";
    // The key comes from the preset's name, not the typed one, because no key was typed.
    QTest::newRow("typed name stays, key follows preset")
        << "My gateway" << "" << "" << QStringList{"acme"} << "My gateway" << "acme-cloud"
        << "https://acme.example/v1" << "@ai-sdk/openai" << "acme-large|";
    // After the first pick no field is blank, so bolt changes neither name, base nor models; the
    // key, still untyped, follows it.
    QTest::newRow("second preset: key and nothing blank")
        << "" << "" << "" << QStringList{"acme", "bolt"} << "Acme Cloud" << "bolt" << "https://acme.example/v1"
        << "@ai-sdk/openai" << "acme-large|";
    // A row without an ID counts as blank: it takes acme-large and keeps its own display name. The
    // base was typed and stays.
    QTest::newRow("name-only row takes the model") << "" << "https://mine" << "|Shown" << QStringList{"acme"}
                                                    << "Acme Cloud" << "acme-cloud" << "https://mine"
                                                    << "@ai-sdk/openai" << "acme-large|Shown";
    // The name has no ASCII letters or digits, so the key falls back to "provider"; the existing
    // model row is left alone.
    QTest::newRow("custom preset: no models, no base")
        << "" << "" << "x|" << QStringList{"custom"} << "自定义 / 中转站" << "provider" << ""
        << "@ai-sdk/openai-compatible" << "x|";
    QTest::newRow("choosing none fills nothing") << "" << "" << "" << QStringList{""} << "" << "" << ""
                                                 << "@ai-sdk/openai-compatible" << "";
    QTest::newRow("unknown id fills nothing") << "" << "" << "" << QStringList{"nope"} << "" << "" << ""
                                              << "@ai-sdk/openai-compatible" << "";
  }
  void openCodePreset() {
    QFETCH(QString, typedName);
    QFETCH(QString, base);
    QFETCH(QString, models);
    QFETCH(QStringList, picks);
    QFETCH(QString, name);
    QFETCH(QString, key);
    QFETCH(QString, baseAfter);
    QFETCH(QString, npm);
    QFETCH(QString, modelsAfter);
    OpenCodeOpen o;
    if (!typedName.isEmpty()) o.form->typeName(typedName);
    // All fields are set before the picks, because a preset looks at what is blank at the moment
    // it is chosen.
    o.form->setBaseUrl(base);
    o.form->setApiKey("sk-typed");
    o.form->models()->setRows(rows(models));
    for (const QString& id : picks) o.form->pickPreset(id);
    QCOMPARE(o.form->name(), name);
    QCOMPARE(o.form->key(), typedName.isEmpty() && key.isEmpty() ? QString() : key);
    QCOMPARE(o.form->baseUrl(), baseAfter);
    QCOMPARE(o.form->npm(), npm);
    QCOMPARE(o.form->models()->rows(), rows(modelsAfter));
    // The API key is the user's own; no pick may change it.
    QCOMPARE(o.form->apiKey(), QString("sk-typed"));
  }

  void codexPreset_data() {
    QTest::addColumn<QString>("wireChoice");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("pick");
    QTest::addColumn<QString>("wireAfter");
    QTest::addColumn<QString>("modelAfter");
    // The preset's wire API replaces even a choice made by hand, whereas the model is filled
    // because it is blank.
    QTest::newRow("wire api overwritten, blank model filled") << "responses" << "" << "acme" << "chat" << "acme-large";
    QTest::newRow("filled model kept") << "" << "mine" << "acme" << "chat" << "mine";
    // bolt names no wire API, so the choice made before it stays.
    QTest::newRow("endpoint without wire api keeps the choice") << "chat" << "" << "bolt" << "chat" << "bolt-1";
  }
  void codexPreset() {
    QFETCH(QString, wireChoice);
    QFETCH(QString, model);
    QFETCH(QString, pick);
    QFETCH(QString, wireAfter);
    QFETCH(QString, modelAfter);
    CodexOpen o;
    QCOMPARE(o.form->wireApi(), QString("responses"));  // a new entry starts on responses
    // The index is looked up by label, so the test does not depend on the picker's order. An empty
    // choice leaves the starting value.
    if (!wireChoice.isEmpty()) o.form->chooseWireApi(o.form->wireApiLabels().indexOf(wireChoice == "chat" ? "Chat Completions" : "Responses"));
    o.form->setModel(model);
    o.form->setApiKey("sk-typed");
    o.form->pickPreset(pick);
    QCOMPARE(o.form->wireApi(), wireAfter);
    QCOMPARE(o.form->model(), modelAfter);
    QCOMPARE(o.form->apiKey(), QString("sk-typed"));
  }

  void piPresetSetsApiOnlyWhenTheEndpointHasOne() {
    PiOpen o;
    // Choice 2 is openai-responses. It survives bolt, whose endpoint names no API, and is replaced
    // by acme's below.
    o.form->chooseApi(2);
    o.form->pickPreset("bolt");
    QCOMPARE(o.form->api(), QString("openai-responses"));
    QCOMPARE(o.form->models()->rows(), rows("bolt-1|"));
    o.form->pickPreset("acme");
    QCOMPARE(o.form->api(), QString("openai-completions"));
    // The base came from bolt and is no longer blank, so acme leaves it alone, while the untyped
    // key follows acme.
    QCOMPARE(o.form->baseUrl(), QString("https://bolt.example/v1"));
    QCOMPARE(o.form->key(), QString("acme-cloud"));
  }

  void claudePresetFillsOneBlankTierPerPick() {
    ClaudeOpen o;
    // Each pick puts the preset's model into the first blank tier: acme into Sonnet, bolt into
    // Opus.
    o.form->pickPreset("acme");
    QCOMPARE(o.form->tierModels(), (QStringList{"acme-large", "", ""}));
    QCOMPARE(o.form->baseUrl(), QString("https://acme.example/anthropic"));
    o.form->pickPreset("bolt");
    QCOMPARE(o.form->tierModels(), (QStringList{"acme-large", "bolt-1", ""}));
    // custom brings no model, so no tier changes and Haiku is still free for the next pick.
    o.form->pickPreset("custom");
    QCOMPARE(o.form->tierModels(), (QStringList{"acme-large", "bolt-1", ""}));
    o.form->pickPreset("acme");
    // A model may stand in two tiers; picking acme again fills the last blank one. The name stays
    // from the first pick.
    QCOMPARE(o.form->tierModels(), (QStringList{"acme-large", "bolt-1", "acme-large"}));
    QCOMPARE(o.form->name(), QString("Acme Cloud"));
  }

  // The tier rows' titles and examples come from the form, the card's tier
  // labels from the page; the titles are read again when the language switches.
  void claudeTierTexts() {
    ClaudeOpen o;
    QCOMPARE(o.form->tierTitles(), (QStringList{"Sonnet", "Opus", "Haiku"}));
    QCOMPARE(o.form->tierPlaceholders(), (QStringList{"claude-sonnet-4-6", "claude-opus-4-6", "claude-haiku-4-5"}));
    QCOMPARE(o.page.tierLabels(), (QStringList{"SONNET", "OPUS", "HAIKU"}));
    // Connected before the switch, so that its one signal is caught; the form must announce the
    // new titles exactly once.
    QSignalSpy texts(o.form.get(), &ClaudeFormController::textsChanged);
    o.env.services.i18n().setLangMode(I18n::LangMode::Zh);
    QCOMPARE(texts.count(), 1);
  }

  void catalogLoadsOncePerForm() {
    OpenCodeOpen o;
    // The fixture has already started the form, which accounts for this one call.
    QCOMPARE(o.env.backend.calls().count("catalog"), 1);
    QVERIFY(o.form->presets()->count() > 0);
    // A second start must not load again, so the count below is still 1.
    o.form->start();
    o.env.drain();
    QCOMPARE(o.env.backend.calls().count("catalog"), 1);
  }

  // --- Fetch ----------------------------------------------------------------------------

  void openCodeFetch_data() {
    using Code = ModelProviderFetchError::Code;
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<int>("code");  // -1: success
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("rowsAfter");
    QTest::addColumn<QString>("fetchError");
    // The answer decides which rows remain: m1 is in it and keeps "One", m2 is new, and "old" is
    // missing from it and goes.
    QTest::newRow("merge keeps display names") << QStringList{"m1", "m2"} << -1 << 0 << "m1|One;m2|" << "";
    // An answer without models is treated as a failure here, so the typed rows are not wiped.
    QTest::newRow("empty answer keeps the rows") << QStringList{} << -1 << 0 << "m1|One;old|"
                                                 << "Fetch failed — fill in manually";
    // 401 has a message of its own; other HTTP errors, like the 500 below, get the general one
    // with the status added.
    QTest::newRow("401") << QStringList{} << int(Code::http) << 401 << "m1|One;old|" << "Invalid API key";
    QTest::newRow("500") << QStringList{} << int(Code::http) << 500 << "m1|One;old|"
                         << "Fetch failed — fill in manually: HTTP 500";
    QTest::newRow("no key") << QStringList{} << int(Code::missingKey) << 0 << "m1|One;old|"
                            << "Fill in the API key first";
  }
  void openCodeFetch() {
    QFETCH(QStringList, ids);
    QFETCH(int, code);
    QFETCH(int, status);
    QFETCH(QString, rowsAfter);
    QFETCH(QString, fetchError);
    OpenCodeOpen o;
    o.form->setBaseUrl(kKimiBase);
    o.form->models()->setRows(rows("m1|One;old|"));
    for (const QString& id : ids) o.env.backend.fetchResult.models.push_back(id.toStdString());
    // The table carries the code as an int, so it is cast back; with -1 the error stays unset and
    // the fetch succeeds.
    if (code >= 0) o.env.backend.fetchResult.error = ModelProviderFetchError{ModelProviderFetchError::Code(code), status, ""};
    o.form->fetchModels();
    // The request is under way as soon as fetchModels returns, and canFetch is false meanwhile, so
    // a second one is not offered. The answer arrives in the drain.
    QVERIFY(o.form->fetching());
    QVERIFY(!o.form->canFetch());
    o.env.drain();
    QVERIFY(!o.form->fetching());
    // The last call is the fetch, made with the provider found from the base address.
    QCOMPARE(o.env.backend.calls().last(), QString("fetch kimi"));
    QCOMPARE(o.form->models()->rows(), rows(rowsAfter));
    QCOMPARE(o.form->fetchError(), fetchError);
  }

  void unmatchedBaseMakesNoRequest() {
    OpenCodeOpen o;
    // A blank base, or one of spaces and tabs, turns fetching off altogether.
    QVERIFY(!o.form->canFetch());
    o.form->setBaseUrl(" \t");
    QVERIFY(!o.form->canFetch());
    // An address that matches no known provider is answered by the form itself, with a message and
    // without calling the backend.
    o.form->setBaseUrl("https://unknown.example/v1");
    o.form->fetchModels();
    o.env.drain();
    QCOMPARE(o.form->fetchError(), QString("Cannot auto-fetch for this URL — enter models manually"));
    QVERIFY(!o.form->fetching());
    QCOMPARE(o.env.backend.calls().filter("fetch").size(), 0);
  }

  void codexFetchFillsOnlyABlankModel_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("after");
    // A model of blanks counts as blank and takes the first ID of the answer.
    QTest::newRow("blank takes the first") << " " << QStringList{"a", "b"} << "a";
    QTest::newRow("filled stays") << "mine" << QStringList{"a"} << "mine";
    // Unlike the OpenCode form, an empty answer is no error here; the body expects no message in
    // any row.
    QTest::newRow("empty answer changes nothing") << "" << QStringList{} << "";
  }
  void codexFetchFillsOnlyABlankModel() {
    QFETCH(QString, model);
    QFETCH(QStringList, ids);
    QFETCH(QString, after);
    CodexOpen o;
    o.form->setBaseUrl(kKimiBase);
    for (const QString& id : ids) o.env.backend.fetchResult.models.push_back(id.toStdString());
    o.form->fetchModels();
    o.form->setModel(model);  // the answer looks at the model as it is when it arrives
    o.env.drain();
    QCOMPARE(o.form->model(), after);
    QCOMPARE(o.form->fetchError(), QString());
  }

  void aFetchAnswerAfterTheFormIsGoneIsDropped() {
    OpenCodeOpen o;
    o.form->setBaseUrl(kKimiBase);
    o.env.backend.fetchResult.models = {"x"};
    o.form->fetchModels();
    // Destroyed between request and answer, while the page and the environment stay alive. The
    // drain then delivers the answer, which must not reach the form any more.
    o.form.reset();
    o.env.drain();
    // Shows that the request was really made, so the drain had an answer to deliver.
    QCOMPARE(o.env.backend.calls().last(), QString("fetch kimi"));
  }
};

QUORVANE_DESKTOP_TEST(ProviderFormsTest, Guiless)
#include "provider_forms_test.moc"
