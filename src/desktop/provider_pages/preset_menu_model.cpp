/*
 * Flattens the grouped catalog into header and preset rows and keeps them in the current language.
 * `setCatalog` stores the catalog and the language source, then `rebuild` runs `build` on what is
 * stored and hands the result over keyed by `rowKey`. A language switch enters at `rebuild`
 * directly, which is why both inputs are kept as members.
 */
#include "provider_pages/preset_menu_model.hpp"

#include <algorithm>
#include <unordered_set>

#include "i18n/i18n.hpp"
#include "provider_pages/provider_text_rules.hpp"

namespace quorvane::desktop {

namespace {

using Row = PresetMenuModel::Row;
using Role = PresetMenuModel::Role;
using desktop::field;

const desktop::RowRole<Row> kRoles[] = {
    field<&Row::header>(Role::IsHeader, "isHeader"),
    field<&Row::label>(Role::Label, "label"),
    field<&Row::presetId>(Role::PresetId, "presetId"),
};

}  // namespace

PresetMenuModel::PresetMenuModel(Rules rules, QObject* parent)
    : RowListModel(parent), rules_(rules), rows_(*this, kRoles) {}

void PresetMenuModel::setCatalog(const std::vector<ProviderCatalogEntry>& catalog, const I18n* i18n) {
  // The connection is touched only when the source changes; connecting on every call would run
  // `rebuild` several times per language switch.
  if (i18n != i18n_) {
    if (i18n_ != nullptr) disconnect(i18n_, nullptr, this, nullptr);
    i18n_ = i18n;
    if (i18n_ != nullptr) connect(i18n_, &I18n::languageChanged, this, &PresetMenuModel::rebuild);
  }
  catalog_ = catalog;
  rebuild();
}

std::vector<PresetMenuModel::Row> PresetMenuModel::build(const std::vector<ProviderCatalogEntry>& catalog,
                                                         const I18n* i18n, Rules rules) {
  std::vector<ProviderCatalogEntry> kept;
  for (const ProviderCatalogEntry& entry : catalog) {
    if (rules == Rules::AgentForms || entry.category != "custom") kept.push_back(entry);
  }
  if (rules == Rules::ModelProviders) {
    // Sorting comes before grouping and compares ids by character code, so "B" precedes "a";
    // entries with equal ids keep their catalog order.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  }
  const bool chinese = i18n != nullptr && i18n->locale() == I18n::Language::Chinese;
  std::vector<Row> rows;
  // Keys: a header by its group's place, a preset by its id (a repeated id
  // gets its place appended, so every key stays unique).
  std::unordered_set<std::string> used;
  int group = 0;
  for (const providertext::CatalogGroup& each : providertext::groupedCatalog(kept)) {
    const QString title = i18n != nullptr ? i18n->t(providertext::categoryLabel(each.category)) : QString();
    // The key comes from the group's position, not its title, so it stays the same when the title
    // is translated.
    rows.push_back({true, title, {}, "#" + std::to_string(group++)});
    for (const ProviderCatalogEntry& entry : each.entries) {
      const QString label = rules == Rules::AgentForms
                                ? providertext::presetLabel(entry)
                                : QString::fromStdString(chinese ? entry.display_name : entry.name);
      std::string key = "p:" + entry.id;
      // With one header and two presets of id "a", the first gets "p:a" and the second, added when
      // two rows exist, gets "p:a#2".
      if (!used.insert(key).second) {
        key += "#" + std::to_string(rows.size());
        used.insert(key);
      }
      rows.push_back({false, label, QString::fromStdString(entry.id), std::move(key)});
    }
  }
  return rows;
}

void PresetMenuModel::rebuild() { rows_.setKeyed(build(catalog_, i18n_, rules_), &Row::rowKey); }

QString PresetMenuModel::labelOf(const QString& id) const {
  for (const Row& row : rows_.all()) {
    // Headers have an empty `presetId`, so without the header test an empty `id` would return the
    // first group's title.
    if (!row.header && row.presetId == id) return row.label;
  }
  return {};
}

}  // namespace quorvane::desktop
