// The page controllers of the four agents' provider tabs. Each keeps the
// store's last answer whole (`info`), shows it as rows, and holds the entry
// its edit sheet was opened with. Forms hand a checked entry to `save`.
// GUI thread only; see `ProviderPageCore` for the calls' rules and for what
// the four share.
#pragma once

#include <QtCore/QStringList>

#include <optional>

#include "provider_pages/provider_page_core.hpp"

namespace quorvane::desktop {

class OpenCodePageController : public quorvane::desktop::ProviderPageCore {
  Q_OBJECT
  QML_ELEMENT

 public:
  using ProviderPageCore::ProviderPageCore;

  void reload() override;
  void openNew() override;
  void openEdit(const QString& id) override;
  void save(const OpenCodeProviderEntry& entry);

  /// The package choices: the store's, or its static table before a load.
  std::vector<NpmPackageOption> packages() const;
  const std::optional<OpenCodeProviderEntry>& editing() const { return editing_; }

 protected:
  void removeProvider(const QString& id) override;
  void showInfo() override;

 private:
  std::optional<OpenCodeProvidersInfo> info_;
  std::optional<OpenCodeProviderEntry> editing_;
};

class ClaudePageController : public quorvane::desktop::ProviderPageCore {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool configured READ configured NOTIFY infoChanged)
  Q_PROPERTY(QString displayName READ displayName NOTIFY infoChanged)
  Q_PROPERTY(QString baseUrlText READ baseUrlText NOTIFY infoChanged)
  Q_PROPERTY(bool hasKey READ hasKey NOTIFY infoChanged)
  Q_PROPERTY(QStringList tierLabels READ tierLabels CONSTANT)
  Q_PROPERTY(QStringList tierModels READ tierModels NOTIFY infoChanged)
  Q_PROPERTY(QStringList otherKeys READ otherKeys NOTIFY infoChanged)
  Q_PROPERTY(QString otherKeysText READ otherKeysText NOTIFY infoChanged)

 public:
  using ProviderPageCore::ProviderPageCore;

  bool configured() const { return info_ && info_->configured; }
  /// The card's title (see `providertext::claudeDisplayName`); empty when
  /// neither a name nor a host is known (the view shows the page title).
  QString displayName() const;
  QString baseUrlText() const;
  bool hasKey() const;
  /// The card's labels of sonnet, opus and haiku.
  QStringList tierLabels() const;
  /// The models of sonnet, opus and haiku, empty where unset.
  QStringList tierModels() const;
  QStringList otherKeys() const;
  /// The other keys joined by "  ·  ".
  QString otherKeysText() const;

  void reload() override;
  /// Opens the form on the current entry (there is only one) and disarms
  /// the delete button.
  void openNew() override;
  void openEdit(const QString& id) override;
  void save(const ClaudeProviderEntry& entry);
  /// The entry the sheet was opened with.
  const ClaudeProviderEntry& editing() const { return editing_; }

 protected:
  void removeProvider(const QString& id) override;

 private:
  ClaudeProviderEntry current() const { return info_ ? info_->provider : ClaudeProviderEntry{}; }
  std::optional<ClaudeProvidersInfo> info_;
  ClaudeProviderEntry editing_;
};

class CodexPageController : public quorvane::desktop::ProviderPageCore {
  Q_OBJECT
  QML_ELEMENT

 public:
  using ProviderPageCore::ProviderPageCore;

  void reload() override;
  void openNew() override;
  void openEdit(const QString& id) override;
  void activate(const QString& id) override;
  void save(const CodexProviderEntry& entry);

  std::vector<WireApiOption> wireApis() const;
  const std::optional<CodexProviderEntry>& editing() const { return editing_; }

 protected:
  void removeProvider(const QString& id) override;
  void showInfo() override;

 private:
  std::optional<CodexProvidersInfo> info_;
  std::optional<CodexProviderEntry> editing_;
};

class PiPageController : public quorvane::desktop::ProviderPageCore {
  Q_OBJECT
  QML_ELEMENT

 public:
  using ProviderPageCore::ProviderPageCore;

  void reload() override;
  void openNew() override;
  void openEdit(const QString& id) override;
  void activate(const QString& id) override;
  void save(const PiProviderEntry& entry);

  std::vector<PiApiOption> apis() const;
  /// The providers the pi installed ships (they may go without a key), as
  /// the last listing found them; before the first, those every pi ships.
  std::vector<std::string> shippedProviders() const;
  const std::optional<PiProviderEntry>& editing() const { return editing_; }

 protected:
  void removeProvider(const QString& id) override;
  void showInfo() override;

 private:
  std::optional<PiProvidersInfo> info_;
  std::optional<PiProviderEntry> editing_;
};

}  // namespace quorvane::desktop
