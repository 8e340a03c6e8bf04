// The rules the provider pages and forms apply to what the user typed and to
// what the stores answered: trimming, key normalisation, the order of each
// form's submit checks, model row strings, merging a fetched model list,
// the vendor preset grouping and the wording of a failed model fetch.
// Pure functions (the fetch wording reads the given I18n); GUI thread for
// that one, any thread for the rest.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <string>
#include <vector>

#include "desktop/model_list_fetch.hpp"
#include "i18n/lkey.hpp"
#include "providers/claude_config_store.hpp"
#include "providers/provider_catalog.hpp"

namespace quorvane::desktop {

class I18n;

namespace providertext {

/// Spaces and tabs cut from both ends; line breaks stay.
QString trimSpacesTabs(const QString& text);
/// A typed provider key as the forms hand it over: trimmed, then lower-cased.
QString normalizedKey(const QString& text);
/// Begins with "http://" or "https://" (case-sensitive).
bool hasHttpScheme(const QString& url);
/// Trimmed of spaces and tabs, every trailing "/" removed.
QString normalizedBase(const QString& url);
/// The key a name or a preset label gives (always a valid key).
QString slugKey(const QString& name);
/// A row's title: the name, or the id when the name is empty.
QString rowTitle(const std::string& name, const std::string& id);
/// The base URL, or "—" when empty.
QString baseUrlText(const std::string& baseUrl);

// --- Submit checks, first failure wins; no value when all pass ---------------
std::optional<LKey> checkOpenCodeSubmit(const QString& key, const QString& baseUrl, int modelCount);
std::optional<LKey> checkCodexSubmit(const QString& key, const QString& baseUrl);
/// `apiKey` blank for a provider that is not one of `shipped` (the providers
/// the pi installed ships, as the store lists them) fails: pi would refuse
/// its whole models.json.
std::optional<LKey> checkPiSubmit(const QString& key, const QString& baseUrl, int modelCount, const QString& apiKey,
                                  const std::vector<std::string>& shipped);
std::optional<LKey> checkClaudeSubmit(const QString& baseUrl);

// --- Model rows: id, U+0001, display name, and for a row the form opened
// with, U+0001 and the id it had then ----------------------------------------
inline constexpr QChar kRowSeparator{u'\u0001'};
QString rowId(const QString& row);
QString rowName(const QString& row);
/// The id the row had when the form opened; none for a row added since.
std::optional<QString> rowOriginalId(const QString& row);
/// The row with one half replaced; the original id stays with it.
QString rowWithId(const QString& row, const QString& id);
QString rowWithName(const QString& row, const QString& name);
struct ModelPair {
  std::string id;
  std::string name;
  std::optional<std::string> originalId = std::nullopt;  ///< see `rowOriginalId`
  bool operator==(const ModelPair&) const = default;
};
QStringList encodeRows(const std::vector<ModelPair>& models);
/// Rows with an empty id are dropped; nothing is trimmed.
std::vector<ModelPair> decodeRows(const QStringList& rows);
/// The rows after a fetch answered `ids`: one row per id, in order, keeping
/// the display name typed for that id and its original id (the last row with
/// the id wins).
QStringList mergeFetchedRows(const QStringList& rows, const std::vector<std::string>& ids);
/// The rows after a preset whose first model is `model` was picked: when no
/// row has a non-blank id, the first row takes the model (keeping its name),
/// or a row is added; otherwise unchanged.
QStringList rowsWithPresetModel(const QStringList& rows, const QString& model);

// --- Claude Code --------------------------------------------------------------
/// The card title: the name; else the base URL's host (with port) after the
/// scheme; else `fallback`.
QString claudeDisplayName(const ClaudeProviderEntry& entry, const QString& fallback);
/// One row per tier, sonnet, opus, haiku: the entry's tier, else an empty one.
std::vector<ClaudeTierEntry> allTiers(const ClaudeProviderEntry& entry);

// --- Vendor presets -------------------------------------------------------------
struct CatalogGroup {
  std::string category;
  std::vector<ProviderCatalogEntry> entries;
};
/// Stable sort by category order, then one group per run of equal categories.
std::vector<CatalogGroup> groupedCatalog(const std::vector<ProviderCatalogEntry>& catalog);
LKey categoryLabel(const std::string& category);
/// The label of a preset: its display name, else its name.
QString presetLabel(const ProviderCatalogEntry& entry);

// --- Model fetch wording ---------------------------------------------------------
/// Chosen from the error's kind, never from its text: HTTP 401 or 403 and a
/// key refused for its characters read "Invalid API key"; a missing key
/// "Fill in the API key first"; a preset without a list the form's own
/// `unsupported` text; anything else "Fetch failed — fill in manually: " and
/// the error's description.
QString fetchErrorMessage(const ModelProviderFetchError& error, const I18n& i18n, LKey unsupported);

}  // namespace providertext
}  // namespace quorvane::desktop
