// The model-provider page's card of each agent's default model: for every
// agent tool, the providers and models its own configuration offers, the
// model in effect and whether it is the saved default. A chip saves its
// model as the agent's default; "Clear default" removes it. After each
// change the card reloads and then posts "conversations-changed". A change
// the core refuses (it could not be saved) leaves the default as it was and
// shows the refusal under the card until a change succeeds.
//
// The agents come from the page (`setAgents`), loaded off the GUI thread;
// every core call here runs through `offMain`, one agent after the other in
// one background job, and the map applies only when no newer load started.
// A choice or a clearing runs in the page's lane, behind the page's other
// writes, in the order they were made.
// GUI thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop_records.hpp"
#include "desktop/desktop_status.hpp"
#include "settings/agent_models_rows.hpp"
#include "state/background_calls.hpp"
#include "state/desktop_backend.hpp"
#include "state/request_generation.hpp"

namespace quorvane::desktop {

namespace agentprefs {

/// What one agent's sub-card shows, derived from its loaded models.
struct ChipView {
  QString providerId;
  QString modelId;
  QString label;      ///< the name, else the id
  bool isDefault = false;
  bool dimmed = false;  ///< neither available nor the default
  bool operator==(const ChipView&) const = default;
};
struct ProviderView {
  QString id;
  QString name;
  std::vector<ChipView> chips;
  bool operator==(const ProviderView&) const = default;
};
struct CardView {
  QString agentId;
  QString name;
  std::optional<QString> current;   ///< preferred, else the active model
  bool preferredPresent = false;
  bool preferredValid = true;       ///< the saved default is among the models
  bool noModels = true;
  std::vector<ProviderView> providers;
  bool operator==(const CardView&) const = default;
};

CardView cardFor(const DesktopStatusAgent& agent, const std::optional<AgentModelsInfo>& info);

}  // namespace agentprefs

class AgentDefaultModels : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(AgentModelPrefs)
  QML_UNCREATABLE("Owned by the model-provider page")
  Q_PROPERTY(bool open READ open WRITE setOpen NOTIFY openChanged)
  Q_PROPERTY(QString expandedAgent READ expandedAgent NOTIFY expandedAgentChanged)
  Q_PROPERTY(QString agentBusy READ agentBusy NOTIFY agentBusyChanged)
  Q_PROPERTY(quorvane::desktop::AgentCardsModel* cards READ cards CONSTANT)
  Q_PROPERTY(quorvane::desktop::AgentProviderSectionsModel* providers READ providers CONSTANT)
  Q_PROPERTY(quorvane::desktop::AgentModelChipsModel* chips READ chips CONSTANT)
  Q_PROPERTY(int agentCount READ agentCount NOTIFY cardsChanged)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)

 public:
  using PostEvent = std::function<void()>;

  explicit AgentDefaultModels(QObject* parent = nullptr);

  /// `lane`: where the writes run, behind the page's other writes (none:
  /// on `calls` directly).
  void setServices(desktop::DesktopBackend* backend, BackgroundCalls* calls, SerialLane* lane = nullptr) {
    backend_ = backend;
    calls_ = calls;
    lane_ = lane;
  }
  /// Replaces the "conversations-changed" poster, which is otherwise the
  /// backend's `announceConversationsChanged` (tests).
  void setPostEvent(PostEvent post) { post_ = std::move(post); }
  /// The page's agent list; a change of its length while open loads again.
  void setAgents(std::vector<DesktopStatusAgent> agents);

  bool open() const { return open_; }
  void setOpen(bool open);
  QString expandedAgent() const { return expandedAgent_; }
  QString agentBusy() const { return agentBusy_; }
  /// The sub-cards, their provider sections and the sections' chips; they
  /// follow `cardViews`.
  AgentCardsModel* cards() { return &cards_; }
  AgentProviderSectionsModel* providers() { return &providers_; }
  AgentModelChipsModel* chips() { return &chips_; }
  int agentCount() const { return static_cast<int>(agents_.size()); }
  /// The last refused change's message, until a change succeeds.
  QString error() const { return error_; }
  std::vector<agentprefs::CardView> cardViews() const;

  /// Opens or closes the card.
  Q_INVOKABLE void toggleOpen() { setOpen(!open_); }
  /// Expands the agent's sub-card, or collapses it when it is expanded.
  Q_INVOKABLE void toggleAgent(const QString& agentId);
  /// Saves the model as the agent's default, reloads, then posts the event.
  Q_INVOKABLE void pick(const QString& agentId, const QString& modelId, const QString& providerId);
  /// Removes the agent's saved default, reloads, then posts the event.
  Q_INVOKABLE void clear(const QString& agentId);

 Q_SIGNALS:
  void openChanged();
  void expandedAgentChanged();
  void agentBusyChanged();
  void cardsChanged();
  void errorChanged();

 private:
  using ModelMap = std::map<std::string, AgentModelsInfo>;
  void reload();
  void change(const QString& agentId, std::optional<std::string> modelId, std::optional<std::string> providerId);
  void applyMap(ModelMap map);
  /// Updates the rows from `cardViews` and announces `cardsChanged`.
  void showCards();
  void setAgentBusy(const QString& id);
  void setError(const QString& error);
  /// "conversations-changed" through `post_`, else the backend.
  void announceConversationsChanged();
  static ModelMap loadAll(desktop::DesktopBackend& backend, const std::vector<DesktopStatusAgent>& agents);

  desktop::DesktopBackend* backend_ = nullptr;
  BackgroundCalls* calls_ = nullptr;
  SerialLane* lane_ = nullptr;
  PostEvent post_;
  std::vector<DesktopStatusAgent> agents_;
  ModelMap models_;
  ResultSlot mapSlot_;
  bool open_ = false;
  QString expandedAgent_;
  QString agentBusy_;
  QString error_;
  AgentCardsModel cards_;
  AgentProviderSectionsModel providers_;
  AgentModelChipsModel chips_;
};

}  // namespace quorvane::desktop
