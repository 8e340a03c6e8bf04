/*
 * Turns the user's actions on the model-provider page into background jobs and applies their
 * answers to the page's state. `reload`, `action` and `save` share one shape: raise the pending
 * count, queue a job in the lane that captures backend pointers and values rather than the page,
 * then update the fields and lower the count in the answer. `setServices` must come first, since
 * all three return at once without a provider backend, and `action` also needs the `info_` that a
 * load fills in. Tab choices bypass the lane: they go straight to `calls_` and keep their order
 * through `TabWrites`.
 */
#include "settings/model_providers_controller.hpp"

#include <QtCore/QStringList>

#include <any>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "base/user_defaults.hpp"
#include "i18n/i18n.hpp"
#include "settings/port_text.hpp"

namespace quorvane::desktop {

namespace {

// Carries everything one load reads back in a single result, so the page applies all three parts
// together or, on failure, none.
struct PageLoad {
  ModelProvidersInfo info;
  std::vector<ProviderCatalogEntry> catalog;
  std::vector<DesktopStatusAgent> agents;
};

}  // namespace

ModelProvidersController::ModelProvidersController(QObject* parent)
    : QObject(parent), defaults_(this) {}

// The lane is fetched before `defaults_` gets it, so the card's writes queue with the page's own.
// The stored tab is applied with `setActiveTab`, not `selectTab`, which would write it straight
// back; a missing value gives the empty id, General.
void ModelProvidersController::setServices(ProviderBackend& providers, desktop::DesktopBackend& desktop,
                                           BackgroundCalls& calls, UserDefaults& defaults, const I18n* i18n) {
  providers_ = &providers;
  desktop_ = &desktop;
  calls_ = &calls;
  lane_ = &providers.modelPageLane(calls);
  defaultsStore_ = &defaults;
  i18n_ = i18n;
  defaults_.setServices(&desktop, &calls, lane_);
  setActiveTab(QString::fromStdString(defaults.get_string(kTabKey).value_or(std::string())));
}

void ModelProvidersController::announceConversationsChanged() {
  if (post_) {
    post_();
  } else if (desktop_ != nullptr) {
    desktop_->announceConversationsChanged();
  }
}

// Copied for the page first and only then moved into the card; the other order would leave the
// page with a moved-from poster.
void ModelProvidersController::setPostEvent(PostEvent post) {
  post_ = post;
  defaults_.setPostEvent(std::move(post));
}

// Without any one of these three the page stays unattached, and its loads and writes do nothing.
// Only `givenI18n_` may be null; messages then show the bare reason.
void ModelProvidersController::componentComplete() {
  if (givenProviders_ == nullptr || givenBackend_ == nullptr || givenCalls_ == nullptr) return;
  setServices(*givenProviders_, *givenBackend_, *givenCalls_, UserDefaults::standard(), givenI18n_);
}

QString ModelProvidersController::portText() const {
  return QString::number(info_ ? info_->proxy_port : porttext::kDefaultProxyPort);
}

QString ModelProvidersController::endpointText() const {
  return QStringLiteral("http://127.0.0.1:") + portText();
}

void ModelProvidersController::setPortDraft(const QString& text) {
  if (text == portDraft_) return;
  portDraft_ = text;
  Q_EMIT portDraftChanged();
}

void ModelProvidersController::setProxyOpen(bool open) {
  if (open == proxyOpen_) return;
  proxyOpen_ = open;
  Q_EMIT proxyOpenChanged();
}

void ModelProvidersController::setActiveTab(const QString& id) {
  if (id == activeTab_) return;
  activeTab_ = id;
  Q_EMIT activeTabChanged();
}

void ModelProvidersController::selectTab(const QString& id) {
  setActiveTab(id);
  if (defaultsStore_ == nullptr || calls_ == nullptr) return;
  // Each click queues a write of whatever tab is newest when the write
  // runs; the writes take turns, so the file ends with the last click
  // whatever order the jobs run in, and none depends on this page living.
  std::shared_ptr<TabWrites> writes = tabWrites_;
  {
    // Value and number change under one lock, so a job never pairs a number with another
    // selection's value.
    std::lock_guard<std::mutex> lock(writes->valueMu);
    writes->value = id.toStdString();
    ++writes->newest;
  }
  UserDefaults* defaults = defaultsStore_;
  calls_->run([writes, defaults] {
    // `writeMu` is taken first and held through the write, and the value is read only after that.
    // `valueMu` is held just for the copy, so a click on the GUI thread doesn't wait for the
    // write.
    std::lock_guard<std::mutex> turn(writes->writeMu);
    std::string value;
    std::uint64_t ticket = 0;
    {
      std::lock_guard<std::mutex> lock(writes->valueMu);
      value = writes->value;
      ticket = writes->newest;
    }
    // Two clicks before any job runs leave `newest` at 2: the first job writes the second tab and
    // sets `written` to 2, and the second job finds 2 <= 2 and stops.
    if (ticket <= writes->written) return;
    writes->written = ticket;
    (void)defaults->set_string(kTabKey, value);
  });
}

// Signals only when the count crosses zero: going from 1 to 2 is silent, from 1 to 0 announces the
// page idle.
void ModelProvidersController::setPending(int pending) {
  const bool was = busy();
  pending_ = pending;
  if (busy() != was) Q_EMIT busyChanged();
}

QString ModelProvidersController::error() const {
  QStringList parts;
  for (const QString* part : {&loadError_, &saveError_, &writeError_}) {
    if (!part->isEmpty()) parts << *part;
  }
  return parts.join(QLatin1Char('\n'));
}

void ModelProvidersController::setLoadError(const QString& loadError) {
  const QString before = error();
  loadError_ = loadError;
  if (error() != before) Q_EMIT errorChanged();
}

// Both parts change before the line is compared, so one change signals at most once. A caller
// passes the stored member for the part it wants kept.
void ModelProvidersController::setErrors(const QString& saveError, const QString& writeError) {
  const QString before = error();
  saveError_ = saveError;
  writeError_ = writeError;
  if (error() != before) Q_EMIT errorChanged();
}

void ModelProvidersController::applyInfo(ModelProvidersInfo info) {
  info_ = std::move(info);
  Q_EMIT infoChanged();
}

void ModelProvidersController::reload() {
  if (providers_ == nullptr) return;
  setPending(pending_ + 1);
  ProviderBackend* providers = providers_;
  desktop::DesktopBackend* desktop = desktop_;
  // A load that throws still ends, with its reason in the error line; the
  // snapshot it could not read stays as it was (none before a first load),
  // and nothing is written from none.
  offMainInLane(*lane_, this, [providers, desktop]() {
                  return Result<PageLoad>(PageLoad{providers->modelProviders(), providers->providerCatalog(),
                                                   desktop->getStatus().agents});
                },
                [this](Result<PageLoad> read) {
                  // This early exit must lower the pending count itself, or `busy` would stay up
                  // for good.
                  if (!read) {
                    const QString reason = QString::fromStdString(read.message());
                    setLoadError(i18n_ != nullptr ? i18n_->t(LKey::MpLoadFailed, "reason", reason) : reason);
                    setPending(pending_ - 1);
                    return;
                  }
                  setLoadError({});
                  PageLoad load = std::move(*read);
                  // Read before `load.info` is moved from; the port field below is then reset to
                  // it, replacing what was typed.
                  const std::int64_t port = load.info.proxy_port;
                  applyInfo(std::move(load.info));
                  setPortDraft(QString::number(port));
                  catalog_ = std::move(load.catalog);
                  agents_ = std::move(load.agents);
                  std::vector<AgentTabsModel::Row> tabs;
                  for (const DesktopStatusAgent& agent : agents_) {
                    tabs.push_back({agent.id, QString::fromStdString(agent.name)});
                  }
                  tabs_.setRows(std::move(tabs));
                  Q_EMIT agentsChanged();
                  // A stored tab that names no agent falls back to General; the
                  // stored value stays until the next click.
                  bool known = activeTab_.isEmpty();
                  for (const DesktopStatusAgent& agent : agents_) {
                    if (QString::fromStdString(agent.id) == activeTab_) known = true;
                  }
                  if (!known) setActiveTab({});
                  defaults_.setAgents(agents_);
                  setPending(pending_ - 1);
                });
}

// `call` runs on a background thread against the backend, so callers capture plain values in it
// and never the page.
template <typename Call>
void ModelProvidersController::action(Call call) {
  // Nothing is written from no snapshot.
  if (providers_ == nullptr || !info_) return;
  setPending(pending_ + 1);
  ProviderBackend* providers = providers_;
  offMainInLane(*lane_, this, [providers, call]() { return call(*providers); },
                [this](Result<ModelProvidersInfo> result) {
                  if (result) {
                    applyInfo(std::move(*result));
                    setErrors(saveError_, {});
                  } else {
                    // Nothing to show: the file still holds what the last
                    // snapshot shows.
                    setErrors(saveError_, writeFailure(result.message()));
                  }
                  setPending(pending_ - 1);
                });
}

QString ModelProvidersController::writeFailure(const std::string& reason) const {
  const QString text = QString::fromStdString(reason);
  if (i18n_ == nullptr) return text;
  return i18n_->t(LKey::MpProxyWriteFailed, "reason", text);
}

// A typed port that `acceptedPort` turns down doesn't stop the switch. If the file has the proxy
// on at 8000 and the accepted port is 9000, the write is off at 9000; with none accepted, it is
// off at 8000.
void ModelProvidersController::toggleProxy() {
  // The switch turns over what the file holds when the write runs, with the
  // port typed in the field, else the file's port then.
  const std::optional<std::int64_t> typed = porttext::acceptedPort(portDraft_);
  action([typed](ProviderBackend& b) {
    const ModelProvidersInfo now = b.modelProviders();
    return b.setModelProxy(!now.proxy_enabled, typed.value_or(now.proxy_port));
  });
}

void ModelProvidersController::applyPort() {
  const std::optional<std::int64_t> port = porttext::acceptedPort(portDraft_);
  // `info_` is checked here as well as in `action`, because the next line dereferences it.
  if (!port || !info_) return;
  if (*port == info_->proxy_port) return;
  // The proxy's flag is the one the file holds when the write runs.
  action([port = *port](ProviderBackend& b) { return b.setModelProxy(b.modelProviders().proxy_enabled, port); });
}

void ModelProvidersController::setFailover(bool enabled) {
  action([enabled](ProviderBackend& b) { return b.setModelFailover(enabled); });
}

void ModelProvidersController::startAdd() {
  ModelProviderConfig provider;
  // Under General the tab id is empty, so the draft belongs to no agent.
  provider.agent_id = activeTab_.toStdString();
  editing_ = std::move(provider);
  setSheetError({});
  Q_EMIT editingChanged();
}

void ModelProvidersController::cancelEdit() {
  if (!editing_) return;
  editing_.reset();
  setSheetError({});
  Q_EMIT editingChanged();
}

void ModelProvidersController::setSheetError(const QString& error) {
  if (sheetError_ == error) return;
  sheetError_ = error;
  Q_EMIT sheetErrorChanged();
}

void ModelProvidersController::save(const ModelProviderConfig& provider) {
  if (providers_ == nullptr || saving_) return;
  // Raised before the job is queued, so a second call is turned away even while this one still
  // waits in the lane.
  saving_ = true;
  Q_EMIT savingChanged();
  setPending(pending_ + 1);
  ProviderBackend* providers = providers_;
  offMainInLane(*lane_, this, [providers, provider]() { return providers->saveModelProvider(provider); },
                [this](Result<ModelProvidersInfo> result) {
                  if (result) {
                    applyInfo(std::move(*result));
                    // Does nothing if the user closed the sheet while the save was running.
                    cancelEdit();
                    setErrors({}, writeError_);
                    announceConversationsChanged();
                  } else {
                    setErrors(QString::fromStdString(result.message()), writeError_);
                    // `setErrors` has just stored the message in `saveError_`, so it must run
                    // first. With the sheet closed meanwhile, only the error line shows it.
                    if (editing_) setSheetError(saveError_);
                  }
                  saving_ = false;
                  Q_EMIT savingChanged();
                  setPending(pending_ - 1);
                });
}

}  // namespace quorvane::desktop
