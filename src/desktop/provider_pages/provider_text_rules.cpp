/*
 * Turns typed form text and store answers into normalised keys and URLs, submit errors, model row
 * strings, preset groups and fetch messages. Nothing is remembered between calls, so each result
 * rests on the arguments alone. The submit checks compare their input as given, so a key or URL
 * has to go through `normalizedKey` or `normalizedBase` first. Model lists become strings in
 * `encodeRows`, are edited by the row helpers and return through `decodeRows`; rows with an id and
 * a name half are put together so that the original id survives each edit.
 */
#include "provider_pages/provider_text_rules.hpp"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>

#include <algorithm>

#include "i18n/i18n.hpp"
#include "providers/pi_provider_config_store.hpp"
#include "providers/provider_keys.hpp"

namespace quorvane::desktop::providertext {

QString trimSpacesTabs(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  while (begin < end && blank(text.at(begin))) ++begin;
  while (end > begin && blank(text.at(end - 1))) --end;
  // For text made only of blanks `begin` has already reached `end`, so the second loop does not
  // run and the result is empty.
  return text.mid(begin, end - begin);
}

QString normalizedKey(const QString& text) { return trimSpacesTabs(text).toLower(); }

bool hasHttpScheme(const QString& url) {
  return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
}

QString normalizedBase(const QString& url) {
  QString base = trimSpacesTabs(url);
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base;
}

QString slugKey(const QString& name) {
  return QString::fromStdString(slugify_provider_key(name.toStdString()));
}

QString rowTitle(const std::string& name, const std::string& id) {
  return QString::fromStdString(name.empty() ? id : name);
}

QString baseUrlText(const std::string& baseUrl) {
  return baseUrl.empty() ? QStringLiteral("—") : QString::fromStdString(baseUrl);
}

namespace {
std::optional<LKey> checkKey(const QString& key) {
  // Tested before the format, so that an empty field is reported as missing and not as malformed.
  if (key.isEmpty()) return LKey::OcErrKeyRequired;
  if (!is_valid_provider_key(key.toStdString())) return LKey::OcErrKeyFormat;
  return std::nullopt;
}
std::optional<LKey> checkBase(const QString& base) {
  if (base.isEmpty()) return LKey::OcErrBaseRequired;
  if (!hasHttpScheme(base)) return LKey::OcErrBaseScheme;
  return std::nullopt;
}
}  // namespace

std::optional<LKey> checkOpenCodeSubmit(const QString& key, const QString& baseUrl, int modelCount) {
  if (auto failed = checkKey(key)) return failed;
  if (auto failed = checkBase(baseUrl)) return failed;
  if (modelCount == 0) return LKey::OcErrModelsRequired;
  return std::nullopt;
}

std::optional<LKey> checkCodexSubmit(const QString& key, const QString& baseUrl) {
  if (key.isEmpty()) return LKey::OcErrKeyRequired;
  // Asked before the format check, so a reserved key gets its own message whatever the format rule
  // says about it. This order is why `checkKey` is not used here.
  if (is_reserved_provider_key(key.toStdString())) return LKey::CxErrKeyReserved;
  if (!is_valid_provider_key(key.toStdString())) return LKey::OcErrKeyFormat;
  return checkBase(baseUrl);
}

std::optional<LKey> checkPiSubmit(const QString& key, const QString& baseUrl, int modelCount, const QString& apiKey,
                                  const std::vector<std::string>& shipped) {
  if (auto failed = checkKey(key)) return failed;
  if (auto failed = checkBase(baseUrl)) return failed;
  if (modelCount == 0) return LKey::PiErrModelsRequired;
  // Trimmed, so a key of only spaces and tabs counts as missing; the store then decides by
  // provider key whether that is allowed.
  if (trimSpacesTabs(apiKey).isEmpty() && PiProviderConfigStore::needs_api_key(key.toStdString(), shipped)) {
    return LKey::PiErrApiKeyRequired;
  }
  return std::nullopt;
}

std::optional<LKey> checkClaudeSubmit(const QString& baseUrl) { return checkBase(baseUrl); }

QString rowId(const QString& row) { return row.section(kRowSeparator, 0, 0); }

QString rowName(const QString& row) {
  const QStringList parts = row.split(kRowSeparator);
  return parts.size() > 1 ? parts.at(1) : QString();
}

// Tells a missing second separator (no value) from one with nothing after it (an empty id).
// Everything behind the second separator belongs to the id, further separators included.
std::optional<QString> rowOriginalId(const QString& row) {
  const qsizetype first = row.indexOf(kRowSeparator);
  const qsizetype second = first < 0 ? -1 : row.indexOf(kRowSeparator, first + 1);
  if (second < 0) return std::nullopt;
  return row.mid(second + 1);
}

namespace {

// Neither `id` nor `name` may contain the separator, since the readers split on its first two
// occurrences. Without `original` the second separator is left out too, which is how a row added
// later is recognised.
QString makeRow(const QString& id, const QString& name, const std::optional<QString>& original) {
  QString out = id + kRowSeparator + name;
  if (original) out += kRowSeparator + *original;
  return out;
}

}  // namespace

// The original id is read from the old row, not taken from the id being replaced: a model opened
// as "a" and renamed to "b", then "c", still carries "a".
QString rowWithId(const QString& r, const QString& id) { return makeRow(id, rowName(r), rowOriginalId(r)); }

QString rowWithName(const QString& r, const QString& name) { return makeRow(rowId(r), name, rowOriginalId(r)); }

QStringList encodeRows(const std::vector<ModelPair>& models) {
  QStringList rows;
  rows.reserve(static_cast<qsizetype>(models.size()));
  for (const ModelPair& m : models) {
    std::optional<QString> original;
    if (m.originalId) original = QString::fromStdString(*m.originalId);
    rows << makeRow(QString::fromStdString(m.id), QString::fromStdString(m.name), original);
  }
  return rows;
}

std::vector<ModelPair> decodeRows(const QStringList& rows) {
  std::vector<ModelPair> models;
  for (const QString& r : rows) {
    const QString id = rowId(r);
    if (id.isEmpty()) continue;
    std::optional<std::string> original;
    if (std::optional<QString> o = rowOriginalId(r)) original = o->toStdString();
    models.push_back({id.toStdString(), rowName(r).toStdString(), std::move(original)});
  }
  return models;
}

// The fetched ids decide which rows remain: typed rows whose id was not fetched are dropped. With
// rows a "A" and b "B" and the ids b, c, the result is b "B" followed by c with no name and no
// original id. An id fetched twice gives two rows.
QStringList mergeFetchedRows(const QStringList& rows, const std::vector<std::string>& ids) {
  QHash<QString, QString> typed;  // by id: the last row with it
  for (const QString& r : rows) {
    const QString id = rowId(r);
    if (!id.isEmpty()) typed.insert(id, r);
  }
  QStringList merged;
  for (const std::string& raw : ids) {
    const QString id = QString::fromStdString(raw);
    const auto found = typed.constFind(id);
    merged << (found == typed.constEnd() ? makeRow(id, QString(), std::nullopt) : *found);
  }
  return merged;
}

QStringList rowsWithPresetModel(const QStringList& rows, const QString& model) {
  if (model.isEmpty()) return rows;
  for (const QString& r : rows) {
    // One filled id anywhere is enough to leave the list alone; an id of only spaces or tabs does
    // not count as filled.
    if (!trimSpacesTabs(rowId(r)).isEmpty()) return rows;
  }
  QStringList out = rows;
  if (out.isEmpty()) {
    // The separator ends the row with an empty name, and the lack of a second one marks it as
    // added since the form opened.
    out << model + kRowSeparator;
  } else {
    out[0] = rowWithId(out.at(0), model);
  }
  return out;
}

QString claudeDisplayName(const ClaudeProviderEntry& entry, const QString& fallback) {
  if (!entry.name.empty()) return QString::fromStdString(entry.name);
  QString rest = QString::fromStdString(entry.base_url);
  static const QRegularExpression scheme(QStringLiteral("^https?://"),
                                         QRegularExpression::CaseInsensitiveOption);
  // The scheme has to go before the cut at "/", or its own slashes would end the host early.
  // "host:8443/v1" then gives "host:8443"; text that begins with "/" gives an empty host and so
  // `fallback`.
  rest.remove(scheme);
  const QString host = rest.section(QLatin1Char('/'), 0, 0);
  return host.isEmpty() ? fallback : host;
}

std::vector<ClaudeTierEntry> allTiers(const ClaudeProviderEntry& entry) {
  std::vector<ClaudeTierEntry> out;
  for (const char* tier : {"sonnet", "opus", "haiku"}) {
    // The first match wins if a tier is listed twice, and tiers with other names are left out of
    // the result.
    auto found = std::find_if(entry.tiers.begin(), entry.tiers.end(),
                              [&](const ClaudeTierEntry& t) { return t.tier == tier; });
    out.push_back(found != entry.tiers.end() ? *found : ClaudeTierEntry{tier, "", ""});
  }
  return out;
}

std::vector<CatalogGroup> groupedCatalog(const std::vector<ProviderCatalogEntry>& catalog) {
  std::vector<ProviderCatalogEntry> sorted = catalog;
  // Grouping below compares an entry only with the last group, so equal categories must be brought
  // together first. The stable sort keeps the catalog's order inside a category.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return ProviderCatalog::category_order(a.category) < ProviderCatalog::category_order(b.category);
  });
  std::vector<CatalogGroup> groups;
  for (ProviderCatalogEntry& entry : sorted) {
    if (groups.empty() || groups.back().category != entry.category) {
      groups.push_back({entry.category, {}});
    }
    // Moves out of the local copy, never the caller's catalog. The category was compared and
    // copied above, before the entry is emptied.
    groups.back().entries.push_back(std::move(entry));
  }
  return groups;
}

LKey categoryLabel(const std::string& category) {
  if (category == "official") return LKey::MpPresetCategoryOfficial;
  if (category == "cn_official") return LKey::MpPresetCategoryCnOfficial;
  if (category == "aggregator") return LKey::MpPresetCategoryAggregator;
  if (category == "third_party") return LKey::MpPresetCategoryThirdParty;
  // Unknown and empty categories end up here as well, so a new category shows as custom until it
  // gets a line above.
  return LKey::MpPresetCategoryCustom;
}

QString presetLabel(const ProviderCatalogEntry& entry) {
  return QString::fromStdString(entry.display_name.empty() ? entry.name : entry.display_name);
}

QString fetchErrorMessage(const ModelProviderFetchError& error, const I18n& i18n, LKey unsupported) {
  using Code = ModelProviderFetchError::Code;
  switch (error.code) {
    case Code::http:
      // Other statuses, such as 500, leave the switch and get the general text with the error's
      // description.
      if (error.status == 401 || error.status == 403) return i18n.t(LKey::MpInvalidKey);
      break;
    case Code::invalidKey:
      return i18n.t(LKey::MpInvalidKey);
    case Code::missingKey:
      return i18n.t(LKey::MpFetchNeedKey);
    case Code::unsupported:
      return i18n.t(unsupported);
    case Code::transport:
    case Code::notJson:
      break;
  }
  return i18n.t(LKey::MpFetchFailed) + QStringLiteral(": ") + QString::fromStdString(error.description());
}

}  // namespace quorvane::desktop::providertext
