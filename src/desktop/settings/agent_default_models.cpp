#include "settings/agent_default_models.hpp"

#include <QtCore/QVariantMap>

#include <any>


namespace quorvane {

namespace agentprefs {

CardView cardFor(const DesktopStatusAgent& agent, const std::optional<AgentModelsInfo>& info) {
  CardView card;
  card.agentId = QString::fromStdString(agent.id);
  card.name = QString::fromStdString(agent.name);
  if (!info) return card;
  const std::optional<std::string>& preferred = info->preferredModelId;
  const std::optional<std::string> current = preferred ? preferred : info->activeModelId;
  if (current) card.current = QString::fromStdString(*current);
  card.preferredPresent = preferred.has_value();
  bool found = false;
  std::size_t modelCount = 0;
  for (const ProviderInfo& provider : info->providers) {
    ProviderView view{QString::fromStdString(provider.id), QString::fromStdString(provider.name), {}};
    for (const ProviderModel& model : provider.models) {
      ++modelCount;
      if (preferred && model.id == *preferred) found = true;
      view.chips.push_back({view.id, QString::fromStdString(model.id),
                            QString::fromStdString(model.name.empty() ? model.id : model.name), model.isDefault,
                            !model.available && !model.isDefault});
    }
    card.providers.push_back(std::move(view));
  }
  card.preferredValid = !preferred || found;
  card.noModels = modelCount == 0;
  if (card.noModels) card.providers.clear();
  return card;
}

}  // namespace agentprefs

AgentDefaultModels::AgentDefaultModels(QObject* parent) : QObject(parent) {}

void AgentDefaultModels::announceConversationsChanged() {
  if (post_) {
    post_();
  } else if (backend_ != nullptr) {
    backend_->announceConversationsChanged();
  }
}

void AgentDefaultModels::setAgents(std::vector<DesktopStatusAgent> agents) {
  const bool countChanged = agents.size() != agents_.size();
  agents_ = std::move(agents);
  Q_EMIT cardsChanged();
  if (countChanged && open_) reload();
}

void AgentDefaultModels::setOpen(bool open) {
  if (open == open_) return;
  open_ = open;
  Q_EMIT openChanged();
  if (open_) reload();
}

void AgentDefaultModels::toggleAgent(const QString& agentId) {
  expandedAgent_ = expandedAgent_ == agentId ? QString() : agentId;
  Q_EMIT expandedAgentChanged();
}

AgentDefaultModels::ModelMap AgentDefaultModels::loadAll(desktop::DesktopBackend& backend,
                                                         const std::vector<DesktopStatusAgent>& agents) {
  ModelMap map;
  for (const DesktopStatusAgent& agent : agents) {
    auto result = backend.getAgentModels(agent.id);
    if (result) {
      map[agent.id] = std::move(*result);
    } else {
      map.erase(agent.id);
    }
  }
  return map;
}

void AgentDefaultModels::reload() {
  if (agents_.empty()) {
    mapSlot_.invalidate();
    models_.clear();
    Q_EMIT cardsChanged();
    return;
  }
  if (backend_ == nullptr || calls_ == nullptr) return;
  desktop::DesktopBackend* backend = backend_;
  offMainNewest(*calls_, this, mapSlot_, [backend, agents = agents_]() { return loadAll(*backend, agents); },
                [this](ModelMap map) { applyMap(std::move(map)); });
}

void AgentDefaultModels::pick(const QString& agentId, const QString& modelId, const QString& providerId) {
  change(agentId, modelId.toStdString(),
         providerId.isEmpty() ? std::nullopt : std::optional<std::string>(providerId.toStdString()));
}

void AgentDefaultModels::clear(const QString& agentId) { change(agentId, std::nullopt, std::nullopt); }

void AgentDefaultModels::change(const QString& agentId, std::optional<std::string> modelId,
                                std::optional<std::string> providerId) {
  if (backend_ == nullptr || calls_ == nullptr) return;
  setAgentBusy(agentId);
  // The save and the reload that follows it run as one job, in that order;
  // the event is posted only after the new map is in place.
  desktop::DesktopBackend* backend = backend_;
  offMainNewest(
      *calls_, this, mapSlot_,
      [backend, agents = agents_, id = agentId.toStdString(), modelId, providerId]() {
        backend->setDefaultModel(id, modelId, providerId);
        return loadAll(*backend, agents);
      },
      [this](ModelMap map) { applyMap(std::move(map)); },
      [this] {
        announceConversationsChanged();
        setAgentBusy({});
      });
}

void AgentDefaultModels::applyMap(ModelMap map) {
  models_ = std::move(map);
  Q_EMIT cardsChanged();
}

void AgentDefaultModels::setAgentBusy(const QString& id) {
  if (agentBusy_ == id) return;
  agentBusy_ = id;
  Q_EMIT agentBusyChanged();
}

std::vector<agentprefs::CardView> AgentDefaultModels::cardViews() const {
  std::vector<agentprefs::CardView> out;
  for (const DesktopStatusAgent& agent : agents_) {
    auto it = models_.find(agent.id);
    out.push_back(agentprefs::cardFor(
        agent, it == models_.end() ? std::nullopt : std::optional<AgentModelsInfo>(it->second)));
  }
  return out;
}

QVariantList AgentDefaultModels::cards() const {
  QVariantList out;
  for (const agentprefs::CardView& card : cardViews()) {
    QVariantList providers;
    for (const agentprefs::ProviderView& p : card.providers) {
      QVariantList chips;
      for (const agentprefs::ChipView& c : p.chips) {
        chips.append(QVariantMap{{QStringLiteral("providerId"), c.providerId},
                                 {QStringLiteral("modelId"), c.modelId},
                                 {QStringLiteral("label"), c.label},
                                 {QStringLiteral("isDefault"), c.isDefault},
                                 {QStringLiteral("dimmed"), c.dimmed}});
      }
      providers.append(QVariantMap{
          {QStringLiteral("id"), p.id}, {QStringLiteral("name"), p.name}, {QStringLiteral("chips"), chips}});
    }
    out.append(QVariantMap{{QStringLiteral("agentId"), card.agentId},
                           {QStringLiteral("name"), card.name},
                           {QStringLiteral("current"), card.current.value_or(QString())},
                           {QStringLiteral("hasCurrent"), card.current.has_value()},
                           {QStringLiteral("preferredPresent"), card.preferredPresent},
                           {QStringLiteral("preferredValid"), card.preferredValid},
                           {QStringLiteral("noModels"), card.noModels},
                           {QStringLiteral("providers"), providers}});
  }
  return out;
}

}  // namespace quorvane
