// Model row strings, merging a fetched list, the Claude Code card title,
// the preset menu's groups and the wording of a failed model fetch.
#include <QtTest/QtTest>

#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "i18n/i18n.hpp"
#include "provider_pages/model_rows_model.hpp"
#include "provider_pages/preset_menu_model.hpp"
#include "provider_pages/provider_text_rules.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
namespace pt = quorvane::desktop::providertext;

namespace {
const QString S(pt::kRowSeparator);
// Lets the tables below write '|' where a row has its separator, so "m1|One" is id m1 with the
// name One. No test text can therefore hold a real '|'.
QStringList rows(std::initializer_list<const char*> list) {
  QStringList out;
  for (const char* r : list) out << QString::fromUtf8(r).replace(QLatin1Char('|'), S);
  return out;
}
// The name equals the id and no display name is set, so a menu row made from it is labelled with
// the id, unless the test sets one.
ProviderCatalogEntry entry(const char* id, const char* category) {
  ProviderCatalogEntry e;
  e.id = id;
  e.name = id;
  e.category = category;
  return e;
}
}  // namespace

// Checks the text rules without a page, store or network: most tests are tables of rows passed to
// one function, and the wording tests add a language service. The order matters to none of them,
// as each builds its own input.
class ProviderTextRulesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void decodeDropsRowsWithoutId_data() {
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("names");
    // The lists can't hold "no value", so "-" marks a row without a third piece. An empty string
    // is different: the piece is there but empty, as in "d||".
    QTest::addColumn<QStringList>("originals");  // "-": none
    QTest::newRow("id and name") << rows({"m1|One"}) << QStringList{"m1"} << QStringList{"One"} << QStringList{"-"};
    QTest::newRow("name only is dropped") << rows({"|Shown", "m2|"}) << QStringList{"m2"} << QStringList{""}
                                          << QStringList{"-"};
    QTest::newRow("no separator: all id") << rows({"plain"}) << QStringList{"plain"} << QStringList{""}
                                          << QStringList{"-"};
    QTest::newRow("third piece: the original id") << rows({"a|b|c", "d||"}) << QStringList{"a", "d"}
                                                   << QStringList{"b", ""} << QStringList{"c", ""};
    // Decoding doesn't trim: a single space counts as an id here, though filling in a preset's
    // model treats such a row as blank.
    QTest::newRow("space id kept") << rows({" |x"}) << QStringList{" "} << QStringList{"x"} << QStringList{"-"};
  }
  void decodeDropsRowsWithoutId() {
    QFETCH(QStringList, input);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, names);
    QFETCH(QStringList, originals);
    const auto models = pt::decodeRows(input);
    // QCOMPARE leaves the test on a mismatch, so this also keeps the at() calls in the loop within
    // range when rows were dropped.
    QCOMPARE(static_cast<qsizetype>(models.size()), ids.size());
    for (size_t i = 0; i < models.size(); ++i) {
      QCOMPARE(QString::fromStdString(models[i].id), ids.at(static_cast<qsizetype>(i)));
      QCOMPARE(QString::fromStdString(models[i].name), names.at(static_cast<qsizetype>(i)));
      const QString original = originals.at(static_cast<qsizetype>(i));
      QCOMPARE(models[i].originalId, original == "-" ? std::nullopt : std::optional(original.toStdString()));
    }
    // Compares with the decoded models instead of the input, because a row dropped for want of an
    // id can't come back from encoding.
    QCOMPARE(pt::decodeRows(pt::encodeRows(models)), models);
  }

  void editingOneHalfKeepsTheOther() {
    ModelRowsModel model;
    model.addRow();
    // A new row is a lone separator: empty id, empty name and no original id.
    QCOMPARE(model.rows(), QStringList{S});
    model.setModelId(0, "m1");
    model.setModelName(0, "One");
    QCOMPARE(model.rows(), rows({"m1|One"}));
    // A row keeps the id it had when the form opened, whatever is edited.
    model.setRows(rows({"a|b|c"}));
    model.setModelName(0, "B");
    QCOMPARE(model.rows(), rows({"a|B|c"}));
    model.setModelId(0, "a2");
    QCOMPARE(model.rows(), rows({"a2|B|c"}));
    QCOMPARE(pt::rowOriginalId(model.rows().at(0)), std::optional<QString>("c"));
    // The model has one row, so indexes 5 and 3 are out of range. Both calls must do nothing; the
    // count of 0 after removing row 0 shows that neither added nor removed one.
    model.setModelId(5, "ignored");
    model.removeRow(3);
    model.removeRow(0);
    QCOMPARE(model.count(), 0);
  }

  void mergeKeepsNamesOfListedIds_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("after");
    // m1 keeps its name, m2 is new and has none, and old goes because the answer doesn't list it.
    // The result has the ids of the answer, in its order.
    QTest::newRow("names survive, unlisted rows go")
        << rows({"m1|One", "old|"}) << QStringList{"m1", "m2"} << rows({"m1|One", "m2|"});
    QTest::newRow("later row with the same id wins")
        << rows({"m1|First", "m1|Second"}) << QStringList{"m1"} << rows({"m1|Second"});
    // The row without an id matches nothing, so its name is lost, and an id given twice isn't
    // merged into one row.
    QTest::newRow("duplicates in the answer give two rows")
        << rows({"|orphan"}) << QStringList{"x", "x"} << rows({"x|", "x|"});
    // The rows come back in the answer's order, m2, m1, m3. m1 keeps m0 as its original id, so a
    // rename not yet saved survives a fetch, while m3 gets none.
    QTest::newRow("a listed row keeps its original id")
        << rows({"m1|One|m0", "m2||m2"}) << QStringList{"m2", "m1", "m3"} << rows({"m2||m2", "m1|One|m0", "m3|"});
  }
  void mergeKeepsNamesOfListedIds() {
    QFETCH(QStringList, before);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, after);
    std::vector<std::string> list;
    for (const QString& id : ids) list.push_back(id.toStdString());
    QCOMPARE(pt::mergeFetchedRows(before, list), after);
  }

  void presetModelFillsOnlyBlankRows_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("no rows: one added") << QStringList{} << "p1" << rows({"p1|"});
    // Only the first blank row takes the id; the second stays blank, so the preset's model isn't
    // entered twice.
    QTest::newRow("name-only row takes the id") << rows({"|Shown", "|x"}) << "p1" << rows({"p1|Shown", "|x"});
    QTest::newRow("blank id counts as none") << rows({" \t|n"}) << "p1" << rows({"p1|n"});
    // One row with an id is enough to leave the whole list alone, even with a blank row in front
    // of it.
    QTest::newRow("a row with an id: untouched") << rows({"|a", "m|"}) << "p1" << rows({"|a", "m|"});
    QTest::newRow("preset without models") << rows({"|a"}) << "" << rows({"|a"});
    // The third piece m stays, so saving treats p1 as a new id for the listed model m.
    QTest::newRow("a cleared listed row keeps its original id") << rows({"|a|m"}) << "p1" << rows({"p1|a|m"});
  }
  void presetModelFillsOnlyBlankRows() {
    QFETCH(QStringList, before);
    QFETCH(QString, model);
    QFETCH(QStringList, after);
    QCOMPARE(pt::rowsWithPresetModel(before, model), after);
  }

  void claudeTitle_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("title");
    QTest::newRow("name wins") << "Mine" << "https://h.example" << "Mine";
    // The port is part of the title and the path is not, which tells apart two gateways on the
    // same host.
    QTest::newRow("host and port") << "" << "https://gw.example:8443/anthropic/v1" << "gw.example:8443";
    // The scheme is recognised in any case, and the host keeps the capitals it was written with.
    QTest::newRow("scheme in capitals") << "" << "HTTPS://Up.example/x" << "Up.example";
    QTest::newRow("no scheme") << "" << "bare.example/path" << "bare.example";
    QTest::newRow("scheme only") << "" << "https://" << "";
  }
  void claudeTitle() {
    QFETCH(QString, name);
    QFETCH(QString, base);
    QFETCH(QString, title);
    ClaudeProviderEntry e;
    e.name = name.toStdString();
    e.base_url = base.toStdString();
    QCOMPARE(pt::claudeDisplayName(e, QString()), title);
  }

  // The result has a fixed shape whatever the entry holds: sonnet, opus, haiku. Names are matched
  // by exact case, so "Sonnet" leaves the sonnet slot empty, "extra" is dropped, and the missing
  // haiku gets an empty model. The form's tier indexes count in this order.
  void tiersAlwaysThreeInOrder() {
    ClaudeProviderEntry e;
    e.tiers = {{"opus", "o-1", ""}, {"Sonnet", "wrong-case", ""}, {"extra", "x", ""}};
    const auto tiers = pt::allTiers(e);
    QCOMPARE(tiers.size(), size_t{3});
    QCOMPARE(QString::fromStdString(tiers[0].tier + "=" + tiers[0].model), QString("sonnet="));
    QCOMPARE(QString::fromStdString(tiers[1].tier + "=" + tiers[1].model), QString("opus=o-1"));
    QCOMPARE(QString::fromStdString(tiers[2].tier + "=" + tiers[2].model), QString("haiku="));
  }

  void presetMenuGroupsByCategoryOrder() {
    quorvane::test::DesktopTestServices services;
    services.i18n().setLangMode(I18n::LangMode::En);
    PresetMenuModel menu;
    ProviderCatalogEntry named = entry("n", "custom");
    named.display_name = "Shown";
    // The catalog is out of order on purpose. The official entry comes last and moves to the
    // front, and c1 and c2 join under one header though others stand between them.
    menu.setCatalog({entry("c1", "cn_official"), named, entry("odd", "partner"), entry("c2", "cn_official"),
                     entry("o", "official")},
                    &services.i18n());
    QStringList seen;
    for (const auto& row : menu.rows()) seen << (row.header ? "#" + row.label : row.label);
    // "#Custom" appears twice: a category without a title of its own, "partner" here, is a group
    // apart that borrows the Custom title, and it comes before the real custom group.
    QCOMPARE(seen, (QStringList{"#Official", "o", "#China official", "c1", "c2", "#Custom", "odd", "#Custom",
                                "Shown"}));
    // The catalog isn't set again, so the menu must follow a change of language by itself. It uses
    // the i18n service it was given, which is declared first and so outlives it.
    services.i18n().setLangMode(I18n::LangMode::Zh);
    QCOMPARE(menu.rows().front().label, QString("官方"));
    // Looks up by id and returns the display name, which a new language leaves alone, unlike the
    // header.
    QCOMPARE(menu.labelOf("n"), QString("Shown"));
  }

  void fetchWordingFromTheErrorKind_data() {
    using Code = ModelProviderFetchError::Code;
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("en");
    QTest::addColumn<QString>("zh");
    QTest::newRow("401") << int(Code::http) << 401 << "" << "Invalid API key" << "API Key 无效";
    QTest::newRow("403") << int(Code::http) << 403 << "" << "Invalid API key" << "API Key 无效";
    QTest::newRow("500") << int(Code::http) << 500 << ""
                         << "Fetch failed — fill in manually: HTTP 500" << "获取失败，可手动填写: HTTP 500";
    // Guards against matching the code as text: 4010 starts with 401 but is worded as an ordinary
    // HTTP failure.
    QTest::newRow("4010 is not 401") << int(Code::http) << 4010 << ""
                                     << "Fetch failed — fill in manually: HTTP 4010"
                                     << "获取失败，可手动填写: HTTP 4010";
    QTest::newRow("missing key") << int(Code::missingKey) << 0 << "" << "Fill in the API key first"
                                 << "请先填写 API Key 再获取";
    QTest::newRow("key with a line break") << int(Code::invalidKey) << 0 << "" << "Invalid API key"
                                           << "API Key 无效";
    QTest::newRow("unsupported") << int(Code::unsupported) << 0 << ""
                                 << "Cannot auto-fetch for this URL — enter models manually"
                                 << "该地址无法自动拉取，请手动填写模型";
    // The kind of error decides the wording, never its text: a transport message that mentions
    // 401, or a missing key in the next row, keeps the general prefix.
    QTest::newRow("transport text holding 401 is not a 401")
        << int(Code::transport) << 0 << "connect to port 401 refused"
        << "Fetch failed — fill in manually: connect to port 401 refused"
        << "获取失败，可手动填写: connect to port 401 refused";
    QTest::newRow("transport text saying missing api key")
        << int(Code::transport) << 0 << "missing api key"
        << "Fetch failed — fill in manually: missing api key" << "获取失败，可手动填写: missing api key";
    // With no detail the prefix stands alone, with its colon and space at the end.
    QTest::newRow("empty description") << int(Code::transport) << 0 << ""
                                       << "Fetch failed — fill in manually: " << "获取失败，可手动填写: ";
  }
  void fetchWordingFromTheErrorKind() {
    QFETCH(int, code);
    QFETCH(int, status);
    QFETCH(QString, detail);
    QFETCH(QString, en);
    QFETCH(QString, zh);
    quorvane::test::DesktopTestServices services;
    const ModelProviderFetchError error{static_cast<ModelProviderFetchError::Code>(code), status,
                                        detail.toStdString()};
    services.i18n().setLangMode(I18n::LangMode::En);
    // The same error is worded twice with a switch of language in between, so the text has to be
    // looked up at the call and not stored with the error. The key passed last matters for the
    // unsupported kind only.
    QCOMPARE(pt::fetchErrorMessage(error, services.i18n(), LKey::OcFetchUnsupported), en);
    services.i18n().setLangMode(I18n::LangMode::Zh);
    QCOMPARE(pt::fetchErrorMessage(error, services.i18n(), LKey::OcFetchUnsupported), zh);
  }

  // The model-provider form words an unsupported fetch in its own text; the
  // other kinds read the same in both forms.
  void unsupportedFetchInTheFormsOwnWords() {
    quorvane::test::DesktopTestServices services;
    services.i18n().setLangMode(I18n::LangMode::En);
    const ModelProviderFetchError unsupported{ModelProviderFetchError::Code::unsupported, 0, ""};
    // The caller's key chooses the sentence for this kind, so the same error reads differently
    // here than with OcFetchUnsupported in the table above.
    QCOMPARE(pt::fetchErrorMessage(unsupported, services.i18n(), LKey::MpFetchUnsupported),
             QStringLiteral("Auto-fetch not supported for this provider"));
    services.i18n().setLangMode(I18n::LangMode::Zh);
    QCOMPARE(pt::fetchErrorMessage(unsupported, services.i18n(), LKey::MpFetchUnsupported),
             QStringLiteral("该厂商不支持自动获取"));
    const ModelProviderFetchError missing{ModelProviderFetchError::Code::missingKey, 0, ""};
    // The language is still Chinese from the switch above. A missing key gives the same sentence
    // as in the other form, which shows that the key passed in is ignored for this kind.
    QCOMPARE(pt::fetchErrorMessage(missing, services.i18n(), LKey::MpFetchUnsupported),
             QStringLiteral("请先填写 API Key 再获取"));
  }
};

QUORVANE_DESKTOP_TEST(ProviderTextRulesTest, Guiless)
#include "provider_text_rules_test.moc"
