// What the setup wizard's steps show as QML types: the Node.js step's
// status box as a value, and the list models of the check rows, the
// installed Node.js versions, the agents' cards, the models rows and the
// done step's checklist. The controller fills them from the rows of
// `wizard_rows`; each update touches only the rows that changed.
// GUI thread only.
#pragma once

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "setup/wizard_rows.hpp"
#include "state/row_list_model.hpp"

namespace quorvane::desktop {

/// The Node.js step's status box; `kind` ("ready", "tooOld" or "missing")
/// is empty while there is no report.
struct WizardNodeBox {
  Q_GADGET
  QML_VALUE_TYPE(wizardNodeBox)
  Q_PROPERTY(QString kind MEMBER kind CONSTANT)
  Q_PROPERTY(QString title MEMBER title CONSTANT)
  Q_PROPERTY(QString why MEMBER why CONSTANT)
  Q_PROPERTY(QString badge MEMBER badge CONSTANT)

 public:
  QString kind;
  QString title;
  QString why;
  QString badge;  ///< the ready box's badge
  bool operator==(const WizardNodeBox&) const = default;
};
WizardNodeBox wizardNodeBox(const wizard::NodeBox& box, const I18n& tr);

/// The check step's rows, by position (the same six rows in every report).
class WizardCheckRowsModel : public quorvane::desktop::RowListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by SetupWizardController")

 public:
  enum class Role { title = Qt::UserRole + 1, badge, variant, detail, why };

  explicit WizardCheckRowsModel(QObject* parent = nullptr);
  void setRows(const std::vector<wizard::CheckRowItem>& rows) { rows_.setByPosition(rows); }
  const std::vector<wizard::CheckRowItem>& rows() const { return rows_.all(); }

 private:
  Rows<wizard::CheckRowItem> rows_;
};

/// The installed Node.js versions, keyed by path.
class WizardNodeVersionsModel : public quorvane::desktop::RowListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by SetupWizardController")

 public:
  enum class Role { path = Qt::UserRole + 1, version, rawVersion, isActive, isDefault, compatible, source, trailing, useEnabled };

  explicit WizardNodeVersionsModel(QObject* parent = nullptr);
  void setRows(std::vector<wizard::NodeVersionRow> rows) { rows_.setKeyed(std::move(rows), &wizard::NodeVersionRow::path); }
  const std::vector<wizard::NodeVersionRow>& rows() const { return rows_.all(); }

 private:
  Rows<wizard::NodeVersionRow> rows_;
};

/// One card per agent tool, keyed by agent id.
class WizardAgentCardsModel : public quorvane::desktop::RowListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by SetupWizardController")

 public:
  enum class Role { agentId = Qt::UserRole + 1, name, installed, version, path, hasGuide, command, docsUrl };

  explicit WizardAgentCardsModel(QObject* parent = nullptr);
  void setRows(std::vector<wizard::AgentCard> rows) { rows_.setKeyed(std::move(rows), &wizard::AgentCard::id); }
  const std::vector<wizard::AgentCard>& rows() const { return rows_.all(); }

 private:
  Rows<wizard::AgentCard> rows_;
};

/// The models step: one row per installed agent, keyed by agent id.
class WizardModelRowsModel : public quorvane::desktop::RowListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by SetupWizardController")

 public:
  enum class Role { agentId = Qt::UserRole + 1, name, configured };

  explicit WizardModelRowsModel(QObject* parent = nullptr);
  void setRows(std::vector<wizard::ModelRow> rows) { rows_.setKeyed(std::move(rows), &wizard::ModelRow::id); }
  const std::vector<wizard::ModelRow>& rows() const { return rows_.all(); }

 private:
  Rows<wizard::ModelRow> rows_;
};

/// The done step's checklist, by position.
class WizardChecklistModel : public quorvane::desktop::RowListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by SetupWizardController")

 public:
  enum class Role { title = Qt::UserRole + 1, detail };

  explicit WizardChecklistModel(QObject* parent = nullptr);
  void setRows(const std::vector<wizard::ChecklistRow>& rows) { rows_.setByPosition(rows); }
  const std::vector<wizard::ChecklistRow>& rows() const { return rows_.all(); }

 private:
  Rows<wizard::ChecklistRow> rows_;
};

}  // namespace quorvane::desktop
