// Text lookup in the user's language. One `I18n` lives per process (the
// composition root makes it; QML reaches it as the singleton `I18n`). It holds
// the user's language choice (`langMode`, remembered as "quorvane.langMode"
// in the user defaults, written only when it changes), the system language
// detected once at creation, and two `LTable`s, one per language.
//
// A choice is in force only once it is on disk: a choice that cannot be
// written is refused and the mode in force stays, so the language shown is
// always the one the next start shows. The window writes a choice away from
// the GUI thread (`langModeWrite`, then `applyStoredLangMode` back on it);
// writes take turns, and the mode in force follows the last one written,
// whatever order their answers come back in.
//
// QML reads texts through `I18n.tr.t(LKey.X, {n: 3})`: `tr` notifies
// `languageChanged`, so every binding that reads it is evaluated again when
// the language switches.
//
// Lookup: the text of the current language, else the Chinese text, else the
// key's raw value. Placeholders "{name}" are filled in one pass over the
// text: a placeholder without a parameter stays as it is, and a value that
// itself contains "{x}" is never filled again.
//
// GUI thread only (QObject); the static helpers are pure.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtQml/QJSValue>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "base/expected.hpp"

#include "i18n/lkey.hpp"

namespace quorvane {
class UserDefaults;
}

namespace quorvane::desktop {

/// The texts of one language. Reached from QML through `I18n.tr`.
class LTable : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Reached through I18n.tr")

 public:
  LTable(TextLanguage language, QObject* parent);

  TextLanguage language() const { return language_; }

  /// The key's text with `params` filled in. `key` is an `LKey` value; any
  /// other value gives the empty text.
  Q_INVOKABLE QString t(const QJSValue& key, const QVariantMap& params = {}) const;
  QString t(LKey key, const QVariantMap& params = {}) const;

  /// The three date forms in this table's language (milliseconds since 1970).
  Q_INVOKABLE QString messageTime(double msSince1970) const;
  Q_INVOKABLE QString clockTime(double msSince1970) const;
  Q_INVOKABLE QString expiry(double msSince1970) const;

 private:
  const TextLanguage language_;
};

class I18n : public QObject {
  Q_OBJECT
  Q_PROPERTY(LangMode langMode READ langMode WRITE setLangMode NOTIFY langModeChanged)
  Q_PROPERTY(Language locale READ locale NOTIFY languageChanged)
  Q_PROPERTY(Language systemLang READ systemLang CONSTANT)
  Q_PROPERTY(quorvane::desktop::LTable* tr READ table NOTIFY languageChanged)

 public:
  enum class LangMode { System, Zh, En };
  Q_ENUM(LangMode)
  enum class Language { Chinese, English };
  Q_ENUM(Language)

  inline static const char* const kDefaultsKey = "quorvane.langMode";

  /// Reads the stored language mode from `defaults` (which must outlive this
  /// object) and detects the system language from `uiLanguages` (the system's
  /// preferred languages, first preferred first).
  I18n(UserDefaults& defaults, const QStringList& uiLanguages, QObject* parent = nullptr);

  LangMode langMode() const { return langMode_; }
  /// Stores `mode` and makes it the mode in force, on the calling thread; a
  /// mode that cannot be stored is refused (logged) and changes nothing.
  /// Stores the raw value only when it differs from the stored mode.
  void setLangMode(LangMode mode);
  /// The write of a choice of `mode`, to run on any thread: stores the raw
  /// value unless the stored mode is `mode` already, one write at a time;
  /// its answer says whether `mode` is now on disk. Changes nothing in force.
  std::function<Status()> langModeWrite(LangMode mode) const;
  /// Makes the mode last stored the mode in force (GUI thread), publishing
  /// the change when there is one.
  void applyStoredLangMode();
  Language locale() const;
  Language systemLang() const { return systemLang_; }
  LTable* table() const;

  QString t(LKey key, const QVariantMap& params = {}) const;
  QString t(LKey key, std::string_view name, const QString& value) const;

  /// Raw value of a mode ("system", "zh", "en") and back; none for any other.
  static QString langModeRaw(LangMode mode);
  static std::optional<LangMode> langModeFromRaw(const QString& raw);
  /// The language of the first entry of `uiLanguages` ("en" when empty):
  /// zh when it is "zh" or starts with "zh-" or "zh_" (any case), likewise en,
  /// and en for everything else.
  static Language detectLanguage(const QStringList& uiLanguages);
  /// The key's text in `language` with the fall-backs, placeholders unfilled.
  static QString lookup(LKey key, TextLanguage language);
  /// The fall-back rule itself: the chosen table's text, else the Chinese
  /// text, else the raw value.
  static QString resolveText(std::optional<std::string_view> chosen,
                             std::optional<std::string_view> zh, std::string_view raw);
  /// One pass over `text`: each "{name}" whose name is in `params` becomes
  /// the value's text; everything else is copied as it is.
  static QString fill(const QString& text, const QVariantMap& params);

 Q_SIGNALS:
  void langModeChanged();
  void languageChanged();

 private:
  // What the writes share, on whichever thread they run.
  struct StoredMode {
    StoredMode(UserDefaults& d, LangMode m) : defaults(d), mode(m) {}
    UserDefaults& defaults;
    std::mutex writeMu;            // held by the one write under way
    std::atomic<LangMode> mode;    // the mode on disk, as last read or written
  };
  static Status write(StoredMode& stored, LangMode mode);

  UserDefaults& defaults_;
  LangMode langMode_ = LangMode::System;
  std::shared_ptr<StoredMode> stored_;
  Language systemLang_ = Language::English;
  LTable* zh_;
  LTable* en_;
};

}  // namespace quorvane::desktop
