// The composer toolbar's choices: the option lists of its three dropdowns
// (agent, model, approval mode), the approval picker's tint, and the object
// the toolbar binds to. The lists are pure functions of the store's
// snapshot; `ComposerToolbarOptions` rebuilds them when the store or the
// language changes and hands every choice back to the store.
#pragma once

#include <QtGui/QColor>
#include <QtQml/QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "state/derived_values.hpp"
#include "state/row_list_model.hpp"

Q_MOC_INCLUDE("state/desktop_app_state.hpp")
Q_MOC_INCLUDE("i18n/i18n.hpp")

namespace quorvane::desktop {
class I18n;
}

namespace quorvane::desktop {

class DesktopAppState;

/// One dropdown choice: `value` goes back to the store, `label` is shown,
/// `description` (may be empty) is a second line.
struct DropdownOption {
  std::string value;
  std::string label;
  std::string description;
  bool operator==(const DropdownOption&) const = default;
};

/// One option per installed agent (id, name); without any, the effective
/// agent with the chat's agent name, so the picker never stands empty.
std::vector<DropdownOption> agentOptions(const StoreSnapshot& s);
/// "Follow agent config" (empty value) first, then every model of the
/// followed agent: key, name, provider name.
std::vector<DropdownOption> modelPickerOptions(const StoreSnapshot& s, const std::string& followLabel);
/// "safe", "askAll", "auto" with their labels ("Approve <value>") and descriptions.
std::vector<DropdownOption> approvalOptions(const I18n& i18n);

enum class ApprovalTint { none, warning, success };
/// "askAll" warns, "auto" is drawn as success, anything else follows hover.
ApprovalTint approvalTint(std::string_view mode);

/// A dropdown's options and its current value. `currentIndex` is the first
/// option whose value equals `value` (-1 when none does); `currentLabel`
/// its label ("" then). The rows stay untouched when a refresh brings the
/// same options.
class DropdownOptionsModel : public quorvane::desktop::RowListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the toolbar's options")
  Q_PROPERTY(QString value READ value NOTIFY currentChanged)
  Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentChanged)
  Q_PROPERTY(QString currentLabel READ currentLabel NOTIFY currentChanged)

 public:
  enum class Role { value = Qt::UserRole + 1, label, description, tooltip };
  Q_ENUM(Role)

  explicit DropdownOptionsModel(QObject* parent = nullptr);

  void setOptions(std::vector<DropdownOption> options);
  void setValue(const QString& value);

  QString value() const { return value_; }
  int currentIndex() const;
  QString currentLabel() const;
  const std::vector<DropdownOption>& options() const { return options_.all(); }

 Q_SIGNALS:
  void currentChanged();

 private:
  Rows<DropdownOption> options_;
  QString value_;
};

/// What the composer toolbar binds to: the three dropdowns' options and
/// values, whether the model picker shows, the approval tint, and the
/// choices handed to the store (each starts the store's operation and
/// returns at once). Created in QML with the store and I18n as required
/// properties, attached in `componentComplete`. GUI thread only.
class ComposerToolbarOptions : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(quorvane::desktop::DesktopAppState* store MEMBER givenStore_ REQUIRED)
  Q_PROPERTY(quorvane::desktop::I18n* i18n MEMBER givenI18n_ REQUIRED)
  QML_ELEMENT
  Q_PROPERTY(quorvane::desktop::DropdownOptionsModel* agents READ agents CONSTANT)
  Q_PROPERTY(quorvane::desktop::DropdownOptionsModel* models READ models CONSTANT)
  Q_PROPERTY(quorvane::desktop::DropdownOptionsModel* approvals READ approvals CONSTANT)
  Q_PROPERTY(bool showModelPicker READ showModelPicker NOTIFY changed)
  Q_PROPERTY(bool hasApprovalTint READ hasApprovalTint NOTIFY changed)
  Q_PROPERTY(QColor approvalTint READ approvalTintColor NOTIFY changed)

 public:
  explicit ComposerToolbarOptions(QObject* parent = nullptr);

  void classBegin() override {}
  /// Attaches what QML gave it (its required properties).
  void componentComplete() override;
  /// Follows `store` with texts from `i18n` (both outlive this object).
  void attach(DesktopAppState* store, I18n* i18n);

  DropdownOptionsModel* agents() { return &agents_; }
  DropdownOptionsModel* models() { return &models_; }
  DropdownOptionsModel* approvals() { return &approvals_; }
  bool showModelPicker() const { return models_.count() > 1; }
  bool hasApprovalTint() const { return tint_ != ApprovalTint::none; }
  QColor approvalTintColor() const;

  Q_INVOKABLE void chooseAgent(const QString& value);
  Q_INVOKABLE void chooseModel(const QString& value);
  Q_INVOKABLE void chooseApproval(const QString& value);

 Q_SIGNALS:
  void changed();

 private:
  // What QML set (the required properties), attached in componentComplete.
  DesktopAppState* givenStore_ = nullptr;
  I18n* givenI18n_ = nullptr;

  void rebuild();

  DropdownOptionsModel agents_;
  DropdownOptionsModel models_;
  DropdownOptionsModel approvals_;
  ApprovalTint tint_ = ApprovalTint::none;
  DesktopAppState* store_ = nullptr;
  I18n* i18n_ = nullptr;
};

}  // namespace quorvane::desktop
