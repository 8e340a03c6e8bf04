/*
 * Turns a store snapshot into the rows and current values of three dropdown models and keeps them
 * in step with the store. Control runs in a loop: a choice is only passed to the store, and the
 * store's change signals lead to `rebuild`, which refreshes all three models together. Each model
 * announces its own changes, while `ComposerToolbarOptions` signals just the model picker's
 * visibility and the approval tint. `attach` has to run before any of this has an effect.
 */
#include "picker_options.hpp"

#include "i18n/i18n.hpp"
#include "state/desktop_app_state.hpp"
#include "theme/latte.hpp"

namespace quorvane::desktop {

std::vector<DropdownOption> agentOptions(const StoreSnapshot& s) {
  std::vector<DropdownOption> out;
  for (const DesktopStatusAgent& a : installedAgents(s)) out.push_back({a.id, a.name, {}});
  if (out.empty()) out.push_back({effectiveAgentId(s), convAgentName(s), {}});
  return out;
}

// The leading row is present even without models, which is why `showModelPicker` asks for more
// than one row. Its empty value makes it the current row when the model key is empty.
std::vector<DropdownOption> modelPickerOptions(const StoreSnapshot& s, const std::string& followLabel) {
  std::vector<DropdownOption> out{{std::string(), followLabel, {}}};
  for (const ModelOption& m : modelOptions(s)) out.push_back({m.key, m.name, m.provider});
  return out;
}

std::vector<DropdownOption> approvalOptions(const I18n& i18n) {
  struct Mode {
    const char* value;
    LKey description;
  };
  // These strings are the values handed to the store and the ones `approvalTint` compares, so a
  // renamed mode must change in both places.
  static constexpr Mode modes[] = {
      {"safe", LKey::ApprovalSafe}, {"askAll", LKey::ApprovalAskAll}, {"auto", LKey::ApprovalAuto}};
  std::vector<DropdownOption> out;
  for (const Mode& m : modes) {
    out.push_back({m.value, i18n.t(LKey::BarApprovalItem, "label", QString::fromLatin1(m.value)).toStdString(),
                   i18n.t(m.description).toStdString()});
  }
  return out;
}

ApprovalTint approvalTint(std::string_view mode) {
  if (mode == "askAll") return ApprovalTint::warning;
  if (mode == "auto") return ApprovalTint::success;
  return ApprovalTint::none;
}

// --- DropdownOptionsModel -------------------------------------------------------

namespace {

using Role = DropdownOptionsModel::Role;

const RowRole<DropdownOption> kOptionRoles[] = {
    field<&DropdownOption::value>(Role::value, "value"),
    field<&DropdownOption::label>(Role::label, "label"),
    field<&DropdownOption::description>(Role::description, "description"),
    {Role::tooltip, "tooltip",
     [](const DropdownOption& o) -> QVariant {
       // A label "A" with description "B" gives "A · B"; without a description the label stands
       // alone, with no dangling separator.
       return QString::fromStdString(o.description.empty() ? o.label : o.label + " \u00B7 " + o.description);
     }},
};

}  // namespace

DropdownOptionsModel::DropdownOptionsModel(QObject* parent) : RowListModel(parent), options_(*this, kOptionRoles) {}

// Index and label are derived from the rows, so both are read before the rows are replaced. The
// label is compared too because a language change can reword the current row without moving it.
void DropdownOptionsModel::setOptions(std::vector<DropdownOption> options) {
  const int before = currentIndex();
  const QString label = currentLabel();
  if (!options_.setAll(std::move(options))) return;
  if (currentIndex() != before || currentLabel() != label) Q_EMIT currentChanged();
}

// Signals even when the index stays at -1, since `value` itself is a property under the same
// signal.
void DropdownOptionsModel::setValue(const QString& value) {
  if (value == value_) return;
  value_ = value;
  Q_EMIT currentChanged();
}

int DropdownOptionsModel::currentIndex() const {
  const std::string v = value_.toStdString();
  for (std::size_t i = 0; i < options().size(); ++i) {
    if (options()[i].value == v) return static_cast<int>(i);
  }
  return -1;
}

// The index has to be tested first, as -1 is no valid row for `at`.
QString DropdownOptionsModel::currentLabel() const {
  const int i = currentIndex();
  return i < 0 ? QString() : QString::fromStdString(options_.at(i).label);
}

// --- ComposerToolbarOptions -----------------------------------------------------

ComposerToolbarOptions::ComposerToolbarOptions(QObject* parent)
    : QObject(parent), agents_(this), models_(this), approvals_(this) {}

// QML calls this after the initial properties are set, so both pointers are read here and not in
// the constructor.
void ComposerToolbarOptions::componentComplete() {
  attach(givenStore_, givenI18n_);
}

// Call it once per object: connections are added and earlier ones stay. Either pointer may be
// null; without a store nothing is filled in.
void ComposerToolbarOptions::attach(DesktopAppState* store, I18n* i18n) {
  store_ = store;
  i18n_ = i18n;
  if (store_ != nullptr) {
    // The agent list comes from the status and the model list from the
    // followed agent's models; the three values from the composer.
    StoreComposer* composer = store_->composerView();
    connect(store_, &DesktopAppState::statusChanged, this, &ComposerToolbarOptions::rebuild);
    connect(store_, &DesktopAppState::modelsChanged, this, &ComposerToolbarOptions::rebuild);
    connect(composer, &StoreComposer::agentChanged, this, &ComposerToolbarOptions::rebuild);
    connect(composer, &StoreComposer::modelKeyChanged, this, &ComposerToolbarOptions::rebuild);
    connect(composer, &StoreComposer::approvalModeChanged, this, &ComposerToolbarOptions::rebuild);
  }
  if (i18n_ != nullptr) connect(i18n_, &I18n::languageChanged, this, &ComposerToolbarOptions::rebuild);
  // The signals report later changes only, so the first fill is done here.
  rebuild();
}

// Rows go in before the value in each model, so `setValue` announces a value that is looked up in
// the new rows. Without texts the follow row has an empty label and the approval rows stay as they
// were.
void ComposerToolbarOptions::rebuild() {
  if (store_ == nullptr) return;
  const StoreSnapshot& s = store_->snapshot();
  // Must be taken before `models_` is refilled, because it is computed from the row count: going
  // from 1 row to 3 turns it from false to true and emits `changed`.
  const bool showedModels = showModelPicker();
  const ApprovalTint oldTint = tint_;
  agents_.setOptions(agentOptions(s));
  agents_.setValue(QString::fromStdString(effectiveAgentId(s)));
  const std::string follow = i18n_ != nullptr ? i18n_->t(LKey::BarFollowAgent).toStdString() : std::string();
  models_.setOptions(modelPickerOptions(s, follow));
  models_.setValue(QString::fromStdString(currentModelKey(s)));
  if (i18n_ != nullptr) approvals_.setOptions(approvalOptions(*i18n_));
  const std::string mode = effectiveApprovalMode(s);
  approvals_.setValue(QString::fromStdString(mode));
  tint_ = approvalTint(mode);
  if (showedModels != showModelPicker() || oldTint != tint_) Q_EMIT changed();
}

// With no tint the muted foreground is returned, so the property holds a usable colour even while
// `hasApprovalTint` is false.
QColor ComposerToolbarOptions::approvalTintColor() const {
  switch (tint_) {
    case ApprovalTint::warning: return Latte::warning();
    case ApprovalTint::success: return Latte::success();
    case ApprovalTint::none: break;
  }
  return Latte::mutedForeground();
}

// The three choose methods leave the dropdown models alone; a new value shows once the store
// signals it and `rebuild` runs. Before a store is attached a choice is dropped.
void ComposerToolbarOptions::chooseAgent(const QString& value) {
  if (store_ != nullptr) store_->switchAgent(value);
}
void ComposerToolbarOptions::chooseModel(const QString& value) {
  if (store_ != nullptr) store_->selectModel(value);
}
void ComposerToolbarOptions::chooseApproval(const QString& value) {
  if (store_ != nullptr) store_->setApprovalMode(value);
}

}  // namespace quorvane::desktop
