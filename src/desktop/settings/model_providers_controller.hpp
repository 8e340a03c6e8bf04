// The model-provider page: the forwarding proxy's switch, port and failover,
// the add sheet for a model provider, the selected agent tab (kept under
// "quorvane.modelTab" in the user defaults, written off the GUI thread) and
// the agent default-models card.
//
// Every call on the model-provider file (the load, a save, the proxy's
// switch and port, failover) and every write of the agent default-models
// card runs off the GUI thread in one lane, one after another in the order
// the user made them; their answers come back in that order, so the
// snapshot that arrives last is the file's newest state, and every answer is
// shown. The lane is the provider backend's (`modelPageLane`), so a page
// shown again queues behind what an earlier page left running. A write
// takes the file's state when its turn comes (the proxy's flag for a port,
// the flag to turn over for the switch), not the snapshot shown at the
// click. A load also reads the preset catalog and the agent list in its job.
// A change that could not be written answers nothing and leaves the
// snapshot alone: the file still holds what it held. `busy` is up while any
// of them runs. A save runs one at a time: a second Save while one runs does
// nothing.
//
// Nothing is written without a snapshot: until a load has succeeded the
// switch, the port and failover do nothing (`loaded` is false and the
// controls are disabled); a load that failed says so in the error line, and
// the next load may be asked for.
//
// The error line has three parts, one under the other: a failed load's
// reason, until a load succeeds; a failed save's message, which stays until
// a save succeeds; and the reason the last proxy, port or failover change
// could not be written (in the page's language), which the next such change
// replaces or, written, clears. Neither kind of change touches the other's
// part.
//
// Created by QML (what it uses as required properties) or by a test
// (`setServices`). GUI thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "settings/agent_default_models.hpp"
#include "settings/agent_models_rows.hpp"
#include "state/background_calls.hpp"
#include "state/provider_backend.hpp"

Q_MOC_INCLUDE("state/desktop_backend.hpp")
Q_MOC_INCLUDE("state/background_calls.hpp")
Q_MOC_INCLUDE("i18n/i18n.hpp")

namespace quorvane {
class UserDefaults;
}

namespace quorvane::desktop {

class I18n;

class ModelProvidersController : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(quorvane::desktop::ProviderBackend* providers MEMBER givenProviders_ REQUIRED)
  Q_PROPERTY(quorvane::desktop::DesktopBackend* backend MEMBER givenBackend_ REQUIRED)
  Q_PROPERTY(quorvane::desktop::BackgroundCalls* calls MEMBER givenCalls_ REQUIRED)
  Q_PROPERTY(quorvane::desktop::I18n* i18n MEMBER givenI18n_ REQUIRED)
  QML_ELEMENT
  Q_PROPERTY(bool loaded READ loaded NOTIFY infoChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)
  Q_PROPERTY(bool proxyEnabled READ proxyEnabled NOTIFY infoChanged)
  Q_PROPERTY(bool proxyRunning READ proxyRunning NOTIFY infoChanged)
  Q_PROPERTY(bool failoverEnabled READ failoverEnabled NOTIFY infoChanged)
  Q_PROPERTY(QString portText READ portText NOTIFY infoChanged)
  Q_PROPERTY(QString endpointText READ endpointText NOTIFY infoChanged)
  Q_PROPERTY(QString portDraft READ portDraft WRITE setPortDraft NOTIFY portDraftChanged)
  Q_PROPERTY(bool proxyOpen READ proxyOpen WRITE setProxyOpen NOTIFY proxyOpenChanged)
  Q_PROPERTY(QString activeTab READ activeTab NOTIFY activeTabChanged)
  Q_PROPERTY(quorvane::desktop::AgentTabsModel* tabs READ tabs CONSTANT)
  Q_PROPERTY(bool editing READ editing NOTIFY editingChanged)
  Q_PROPERTY(bool editingNew READ editingNew NOTIFY editingChanged)
  Q_PROPERTY(QString sheetError READ sheetError NOTIFY sheetErrorChanged)
  Q_PROPERTY(quorvane::desktop::AgentDefaultModels* defaults READ defaults CONSTANT)

 public:
  inline static const char* const kTabKey = "quorvane.modelTab";
  using PostEvent = std::function<void()>;

  explicit ModelProvidersController(QObject* parent = nullptr);

  /// For tests: what to use (all must outlive the page). Reads the tab.
  void setServices(ProviderBackend& providers, desktop::DesktopBackend& desktop, BackgroundCalls& calls,
                   UserDefaults& defaults, const I18n* i18n);
  /// Replaces the "conversations-changed" poster, which is otherwise the
  /// desktop backend's `announceConversationsChanged` (tests).
  void setPostEvent(PostEvent post);

  void classBegin() override {}
  /// Attaches what QML gave it (its required properties).
  void componentComplete() override;

  bool loaded() const { return info_.has_value(); }
  bool busy() const { return pending_ > 0; }
  bool saving() const { return saving_; }
  /// The error line: the save's part, then the proxy part, one per line.
  QString error() const;
  bool proxyEnabled() const { return info_ && info_->proxy_enabled; }
  bool proxyRunning() const { return info_ && info_->proxy_running; }
  bool failoverEnabled() const { return info_ && info_->failover_enabled; }
  QString portText() const;
  QString endpointText() const;
  QString portDraft() const { return portDraft_; }
  void setPortDraft(const QString& text);
  bool proxyOpen() const { return proxyOpen_; }
  void setProxyOpen(bool open);
  QString activeTab() const { return activeTab_; }
  /// One tab per agent of the last load (the General tab comes before them).
  AgentTabsModel* tabs() { return &tabs_; }
  bool editing() const { return editing_.has_value(); }
  bool editingNew() const { return editing_ && editing_->id.empty(); }
  /// The store's message for a save refused while the sheet is open, shown
  /// in the sheet above its buttons; empty again when the sheet closes or
  /// opens. The error line keeps it too.
  QString sheetError() const { return sheetError_; }
  AgentDefaultModels* defaults() { return &defaults_; }

  const std::optional<ModelProvidersInfo>& info() const { return info_; }
  const std::vector<ProviderCatalogEntry>& catalog() const { return catalog_; }
  const std::vector<DesktopStatusAgent>& agents() const { return agents_; }
  const std::optional<ModelProviderConfig>& editingDraft() const { return editing_; }
  ProviderBackend* providers() const { return providers_; }
  BackgroundCalls* calls() const { return calls_; }
  const I18n* i18n() const { return i18n_; }

  /// Loads the snapshot, the catalog and the agents; checks the tab.
  Q_INVOKABLE void reload();
  /// Selects a tab ("" for General) and stores it off the GUI thread; the
  /// last selection is the one stored.
  Q_INVOKABLE void selectTab(const QString& id);
  Q_INVOKABLE void toggleProxy();
  Q_INVOKABLE void applyPort();
  Q_INVOKABLE void setFailover(bool enabled);
  /// Opens the sheet on a new provider owned by the selected tab.
  Q_INVOKABLE void startAdd();
  /// Closes the sheet without saving.
  Q_INVOKABLE void cancelEdit();
  /// Stores `provider`; one at a time. Success closes the sheet, clears the
  /// save's part of the error line and posts "conversations-changed";
  /// failure shows the store's message there and in the sheet, which stays.
  void save(const ModelProviderConfig& provider);

 Q_SIGNALS:
  void infoChanged();
  void busyChanged();
  void savingChanged();
  void errorChanged();
  void portDraftChanged();
  void proxyOpenChanged();
  void activeTabChanged();
  void agentsChanged();
  void editingChanged();
  void sheetErrorChanged();

 private:
  // What QML set (the required properties), attached in componentComplete.
  ProviderBackend* givenProviders_ = nullptr;
  desktop::DesktopBackend* givenBackend_ = nullptr;
  BackgroundCalls* givenCalls_ = nullptr;
  I18n* givenI18n_ = nullptr;

  /// Runs `call(backend)` in the page's lane with `busy` up, shows the
  /// snapshot it answers and sets the proxy part of the error line.
  template <typename Call>
  void action(Call call);
  void setPending(int pending);
  /// Sets the save's and the write's parts of the error line.
  void setErrors(const QString& saveError, const QString& writeError);
  /// Sets the load's part of the error line.
  void setLoadError(const QString& loadError);
  void setSheetError(const QString& error);
  /// The error line's text for a proxy, port or failover change that the
  /// store could not write.
  QString writeFailure(const std::string& reason) const;
  void setActiveTab(const QString& id);
  void applyInfo(ModelProvidersInfo info);
  /// "conversations-changed" through `post_`, else the desktop backend.
  void announceConversationsChanged();

  ProviderBackend* providers_ = nullptr;
  desktop::DesktopBackend* desktop_ = nullptr;
  BackgroundCalls* calls_ = nullptr;
  UserDefaults* defaultsStore_ = nullptr;
  const I18n* i18n_ = nullptr;
  PostEvent post_;

  /// The calls on the model-provider file, in the user's order: the
  /// provider backend's lane, which outlives the page.
  SerialLane* lane_ = nullptr;
  std::optional<ModelProvidersInfo> info_;
  std::vector<ProviderCatalogEntry> catalog_;
  std::vector<DesktopStatusAgent> agents_;
  int pending_ = 0;
  bool saving_ = false;
  QString loadError_;   ///< the last load's failure, until a load succeeds
  QString saveError_;   ///< the last save's failure, until a save succeeds
  QString writeError_;  ///< the last proxy, port or failover change's failure
  std::optional<ModelProviderConfig> editing_;
  QString sheetError_;  ///< a refused save's message while the sheet is open
  QString portDraft_;
  QString activeTab_;
  bool proxyOpen_ = false;
  AgentTabsModel tabs_;
  AgentDefaultModels defaults_;

  /// The tab writes of this page, shared with their background jobs.
  struct TabWrites {
    std::mutex valueMu;          ///< guards `value` and `newest`
    std::string value;           ///< the newest selection
    std::uint64_t newest = 0;    ///< raised by each selection
    std::mutex writeMu;          ///< held across a write; guards `written`
    std::uint64_t written = 0;   ///< the selection last written
  };
  std::shared_ptr<TabWrites> tabWrites_ = std::make_shared<TabWrites>();
};

}  // namespace quorvane::desktop
