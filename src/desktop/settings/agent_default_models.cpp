/*
 * Shows every agent's models as cards and saves the default model picked for an agent. `agents_`
 * and `models_` are the source; `showCards` rebuilds the three row models from them after either
 * changes. Opening the view or a change in the number of agents starts `reload`, while `pick` and
 * `clear` go through `change`, which saves and loads again in one job. Both paths draw on
 * `mapSlot_`, so an overtaken answer does not replace a newer map. Without a backend and `calls_`,
 * nothing is loaded or saved.
 */
#include "settings/agent_default_models.hpp"

#include <string>

#include "state/error_text.hpp"

namespace quorvane::desktop {

namespace agentprefs {

CardView cardFor(const DesktopStatusAgent& agent, const std::optional<AgentModelsInfo>& info) {
  CardView card;
  card.agentId = QString::fromStdString(agent.id);
  card.name = QString::fromStdString(agent.name);
  // With no answer for the agent, the card carries just its id and name.
  if (!info) return card;
  const std::optional<std::string>& preferred = info->preferredModelId;
  // The user's preference wins over the model the agent has active, even when no provider lists
  // it. Preferring "x" where only "a" and "b" are listed gives `current` "x", `preferredPresent`
  // true and `preferredValid` false.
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
      // An unavailable model is dimmed unless it is the default one, which keeps its normal look.
      view.chips.push_back({view.id, QString::fromStdString(model.id),
                            QString::fromStdString(model.name.empty() ? model.id : model.name), model.isDefault,
                            !model.available && !model.isDefault});
    }
    card.providers.push_back(std::move(view));
  }
  // Having no preference counts as valid, so only a preferred id that no provider lists makes this
  // false.
  card.preferredValid = !preferred || found;
  card.noModels = modelCount == 0;
  // Providers go only when all of them are empty; an empty provider beside a filled one keeps its
  // section.
  if (card.noModels) card.providers.clear();
  return card;
}

}  // namespace agentprefs

AgentDefaultModels::AgentDefaultModels(QObject* parent) : QObject(parent) {}

void AgentDefaultModels::announceConversationsChanged() {
  // A set `post_` replaces the backend's own announcement, so the event is not sent twice.
  if (post_) {
    post_();
  } else if (backend_ != nullptr) {
    backend_->announceConversationsChanged();
  }
}

void AgentDefaultModels::setAgents(std::vector<DesktopStatusAgent> agents) {
  // Compared before the move below, while `agents_` still holds the old list.
  const bool countChanged = agents.size() != agents_.size();
  agents_ = std::move(agents);
  showCards();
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

// Runs inside the background jobs, so it works on the agent list it is handed and touches no
// members. An agent whose call fails is left out of the map and the rest are still loaded; its
// card then shows only the name.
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
    // Drops a load still under way, whose answer would otherwise refill the map cleared here.
    mapSlot_.invalidate();
    models_.clear();
    showCards();
    return;
  }
  if (backend_ == nullptr || calls_ == nullptr) return;
  desktop::DesktopBackend* backend = backend_;
  // The job gets its own copy of the agents, because `agents_` may be replaced on the GUI thread
  // while it runs.
  offMainNewest(*calls_, this, mapSlot_, [backend, agents = agents_]() { return loadAll(*backend, agents); },
                [this](ModelMap map) { applyMap(std::move(map)); });
}

void AgentDefaultModels::pick(const QString& agentId, const QString& modelId, const QString& providerId) {
  // An empty provider id is passed on as no value, not as an empty string.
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
  struct Outcome {
    std::string refusal;  ///< empty when the change was saved
    ModelMap map;
  };
  auto work = detail::orNothing([backend, agents = agents_, id = agentId.toStdString(), modelId, providerId]() {
    Outcome outcome;
    // The map is loaded even after a refusal, so the cards show what the backend holds and not
    // what was picked.
    outcome.refusal = backend->setDefaultModel(id, modelId, providerId);
    outcome.map = loadAll(*backend, agents);
    return outcome;
  });
  // Taken before the job starts, so a load begun later outranks this one.
  const std::uint64_t ticket = mapSlot_.begin();
  auto done = [this, ticket](std::optional<Outcome> outcome) {
    // An outdated ticket discards only the map; the error, the announcement and the end of the
    // busy state still follow. A job that failed has no outcome and leaves the old map in place.
    if (outcome && mapSlot_.isCurrent(ticket)) {
      mapSlot_.markApplied(ticket);
      applyMap(std::move(outcome->map));
    }
    if (!outcome) {
      setError(QString::fromStdString(callFailedText()));
    } else {
      // An empty refusal clears the error left by an earlier attempt.
      setError(QString::fromStdString(outcome->refusal));
    }
    announceConversationsChanged();
    setAgentBusy({});
  };
  if (lane_ != nullptr) {
    offMainInLane(*lane_, this, std::move(work), std::move(done));
  } else {
    offMain(*calls_, this, std::move(work), std::move(done));
  }
}

void AgentDefaultModels::applyMap(ModelMap map) {
  models_ = std::move(map);
  showCards();
}

void AgentDefaultModels::setAgentBusy(const QString& id) {
  if (agentBusy_ == id) return;
  agentBusy_ = id;
  Q_EMIT agentBusyChanged();
}

void AgentDefaultModels::setError(const QString& error) {
  if (error_ == error) return;
  error_ = error;
  Q_EMIT errorChanged();
}

std::vector<agentprefs::CardView> AgentDefaultModels::cardViews() const {
  std::vector<agentprefs::CardView> out;
  for (const DesktopStatusAgent& agent : agents_) {
    // An agent missing from the map still gets its card, in the same place in the order.
    auto it = models_.find(agent.id);
    out.push_back(agentprefs::cardFor(
        agent, it == models_.end() ? std::nullopt : std::optional<AgentModelsInfo>(it->second)));
  }
  return out;
}

void AgentDefaultModels::showCards() {
  std::vector<AgentCardsModel::Row> cards;
  std::vector<AgentProviderSectionsModel::Row> sections;
  std::vector<AgentModelChipsModel::Row> chips;
  for (const agentprefs::CardView& card : cardViews()) {
    const std::string agentId = card.agentId.toStdString();
    cards.push_back({agentId, card.name, card.current.value_or(QString()), card.current.has_value(),
                     card.preferredPresent, card.preferredValid, card.noModels});
    for (std::size_t p = 0; p < card.providers.size(); ++p) {
      const agentprefs::ProviderView& provider = card.providers[p];
      // Keys are built from positions: the second provider of agent "pi" gets "pi", a newline and
      // "1", and its first chip adds a newline and "0". Providers sharing an id therefore still
      // have distinct keys.
      const std::string section = agentId + '\n' + std::to_string(p);
      sections.push_back({section, agentId, provider.name});
      for (std::size_t c = 0; c < provider.chips.size(); ++c) {
        const agentprefs::ChipView& chip = provider.chips[c];
        chips.push_back({section + '\n' + std::to_string(c), section, chip.providerId, chip.modelId, chip.label,
                         chip.isDefault, chip.dimmed});
      }
    }
  }
  cards_.setRows(std::move(cards));
  providers_.setRows(std::move(sections));
  chips_.setRows(std::move(chips));
  // Sent after all three models are filled, so a listener finds cards, sections and chips that
  // match.
  Q_EMIT cardsChanged();
}

}  // namespace quorvane::desktop
