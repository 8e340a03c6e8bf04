/*
 * Holds the language choice and produces interface text in it. The choice exists twice:
 * `stored_->mode` is the last one saved, and `langMode_` is the one in effect. `write` saves and
 * updates the first under a lock, and `applyStoredLangMode` copies it to the second and sends the
 * signals, so saving can be done apart from showing. Text runs from the table for the current
 * locale through `lookup`, which picks the wording, to `fill`, which puts in the parameters.
 */
#include "i18n/i18n.hpp"

#include <QtCore/QLoggingCategory>

#include "base/user_defaults.hpp"
#include "i18n/date_format.hpp"

Q_LOGGING_CATEGORY(lcI18n, "quorvane.desktop.i18n")

namespace quorvane::desktop {

LTable::LTable(TextLanguage language, QObject* parent) : QObject(parent), language_(language) {}

QString LTable::t(const QJSValue& key, const QVariantMap& params) const {
  // `toInt` cuts 2.5 down to 2, which could be a valid key, so the last comparison refuses
  // fractions.
  if (!key.isNumber() || !isLKey(key.toInt()) || key.toNumber() != key.toInt()) {
    // A key QML does not know (a misspelt LKey reads as undefined).
    qCWarning(lcI18n) << "text asked for an unknown key";
    return {};
  }
  return t(static_cast<LKey>(key.toInt()), params);
}

QString LTable::t(LKey key, const QVariantMap& params) const {
  return I18n::fill(I18n::lookup(key, language_), params);
}

QString LTable::messageTime(double msSince1970) const {
  return date_format::messageTime(msSince1970, language_);
}

QString LTable::clockTime(double msSince1970) const {
  return date_format::clockTime(msSince1970, language_);
}

QString LTable::expiry(double msSince1970) const {
  return date_format::expiry(msSince1970, language_);
}

I18n::I18n(UserDefaults& defaults, const QStringList& uiLanguages, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      zh_(new LTable(TextLanguage::Zh, this)),
      en_(new LTable(TextLanguage::En, this)) {
  if (auto stored = defaults_.get_string(kDefaultsKey)) {
    // A missing or unknown stored value leaves `langMode_` at its initial value.
    if (auto mode = langModeFromRaw(QString::fromStdString(*stored))) langMode_ = *mode;
  }
  // Created after the defaults are read, so the saved and effective modes start out equal.
  stored_ = std::make_shared<StoredMode>(defaults_, langMode_);
  systemLang_ = detectLanguage(uiLanguages);
}

void I18n::setLangMode(LangMode mode) {
  if (Status saved = write(*stored_, mode); !saved.is_ok()) {
    qCWarning(lcI18n) << "could not store the language choice; the language stays";
  }
  // After a failed save the stored mode is unchanged, so this normally finds nothing to apply.
  applyStoredLangMode();
}

std::function<Status()> I18n::langModeWrite(LangMode mode) const {
  // Captures the shared state and not `this`, so the function can still run after this object is
  // gone. The new mode takes effect only once `applyStoredLangMode` is called.
  return [stored = stored_, mode] { return write(*stored, mode); };
}

Status I18n::write(StoredMode& stored, LangMode mode) {
  // The lock spans the comparison, the save and the update. Otherwise two writers could leave one
  // mode in the defaults and another in memory.
  std::lock_guard<std::mutex> turn(stored.writeMu);
  if (stored.mode.load() == mode) return Status::ok();
  Status saved = stored.defaults.set_string(kDefaultsKey, langModeRaw(mode).toStdString());
  if (saved.is_ok()) stored.mode.store(mode);
  return saved;
}

void I18n::applyStoredLangMode() {
  const LangMode mode = stored_->mode.load();
  if (mode == langMode_) return;
  // Read before `langMode_` changes, because `locale` depends on it. Going from System on a
  // Chinese system to Zh signals a mode change but no language change.
  const Language before = locale();
  langMode_ = mode;
  Q_EMIT langModeChanged();
  if (locale() != before) Q_EMIT languageChanged();
}

I18n::Language I18n::locale() const {
  switch (langMode_) {
    case LangMode::Zh:
      return Language::Chinese;
    case LangMode::En:
      return Language::English;
    case LangMode::System:
      break;
  }
  return systemLang_;
}

LTable* I18n::table() const { return locale() == Language::Chinese ? zh_ : en_; }

QString I18n::t(LKey key, const QVariantMap& params) const { return table()->t(key, params); }

QString I18n::t(LKey key, std::string_view name, const QString& value) const {
  QVariantMap params;
  params.insert(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), value);
  return t(key, params);
}

QString I18n::langModeRaw(LangMode mode) {
  switch (mode) {
    case LangMode::Zh:
      return QStringLiteral("zh");
    case LangMode::En:
      return QStringLiteral("en");
    case LangMode::System:
      break;
  }
  // These strings are what the defaults hold, so they must match those in `langModeFromRaw` or a
  // saved choice would not be read back.
  return QStringLiteral("system");
}

std::optional<I18n::LangMode> I18n::langModeFromRaw(const QString& raw) {
  if (raw == QLatin1String("system")) return LangMode::System;
  if (raw == QLatin1String("zh")) return LangMode::Zh;
  if (raw == QLatin1String("en")) return LangMode::En;
  return std::nullopt;
}

I18n::Language I18n::detectLanguage(const QStringList& uiLanguages) {
  // Only the first language counts: "fr" followed by "zh" gives English, as does an empty list.
  const QString first =
      uiLanguages.isEmpty() ? QStringLiteral("en") : uiLanguages.constFirst().toLower();
  auto matches = [&first](QLatin1String tag) {
    // The separator is required, so "zh-Hans" and "zh_CN" match while a longer tag that merely
    // starts with "zh" does not.
    return first == tag || first.startsWith(tag + QLatin1Char('-')) ||
           first.startsWith(tag + QLatin1Char('_'));
  };
  if (matches(QLatin1String("zh"))) return Language::Chinese;
  return Language::English;
}

QString I18n::lookup(LKey key, TextLanguage language) {
  return resolveText(lkeyText(key, language), lkeyText(key, TextLanguage::Zh), lkeyRaw(key));
}

QString I18n::resolveText(std::optional<std::string_view> chosen,
                          std::optional<std::string_view> zh, std::string_view raw) {
  // Falls back from the chosen language to Chinese and then to the raw key. A text that is present
  // but empty still counts as found.
  const std::string_view text = chosen ? *chosen : zh ? *zh : raw;
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// For "Hi {name}!" with name = Bo, the braces are at 3 and 8, so "Hi " and "Bo" are added and the
// scan resumes at 9, leaving "!" for the end. Inserted values are not scanned again, so braces
// inside them stay as plain text.
QString I18n::fill(const QString& text, const QVariantMap& params) {
  if (params.isEmpty()) return text;
  QString out;
  out.reserve(text.size());
  qsizetype i = 0;
  while (i < text.size()) {
    const qsizetype open = text.indexOf(QLatin1Char('{'), i);
    if (open < 0) break;
    const qsizetype close = text.indexOf(QLatin1Char('}'), open + 1);
    // An unclosed brace ends the scan, and the rest of the text is added unchanged after the loop.
    if (close < 0) break;
    const qsizetype nextOpen = text.indexOf(QLatin1Char('{'), open + 1);
    if (nextOpen >= 0 && nextOpen < close) {
      // "{{name}": the first brace is plain text.
      out += QStringView(text).mid(i, nextOpen - i);
      i = nextOpen;
      continue;
    }
    const QString name = text.mid(open + 1, close - open - 1);
    out += QStringView(text).mid(i, open - i);
    auto it = params.constFind(name);
    if (it != params.constEnd()) {
      out += it->toString();
    } else {
      // An unknown name keeps its braces, so a missing parameter stays visible in the text.
      out += QStringView(text).mid(open, close - open + 1);
    }
    i = close + 1;
  }
  out += QStringView(text).mid(i);
  return out;
}

}  // namespace quorvane::desktop
