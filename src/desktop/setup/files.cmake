# setup/: the first-run setup wizard and the environment card.
# Included by ../CMakeLists.txt: adds this folder's files to the module.
list(APPEND QUORVANE_DESKTOP_SOURCES
  setup/os_summary.hpp
  setup/os_summary.cpp
  setup/core_environment_backend.hpp
  setup/env_card_rows.hpp
  setup/env_card_rows.cpp
  setup/env_log_model.hpp
  setup/env_log_model.cpp
  setup/env_card_store.hpp
  setup/env_card_store.cpp
  setup/env_card_models.hpp
  setup/env_card_models.cpp
  setup/env_card_controller.hpp
  setup/env_card_controller.cpp
  setup/wizard_flow.hpp
  setup/wizard_flow.cpp
  setup/wizard_rows.hpp
  setup/wizard_rows.cpp
  setup/wizard_models.hpp
  setup/wizard_models.cpp
  setup/setup_wizard_controller.hpp
  setup/setup_wizard_controller.cpp)
list(APPEND QUORVANE_DESKTOP_QML
  setup/qml/EnvActionButton.qml
  setup/qml/EnvSectionHead.qml
  setup/qml/EnvStatusRows.qml
  setup/qml/EnvNodeInstall.qml
  setup/qml/EnvCliTools.qml
  setup/qml/EnvLogView.qml
  setup/qml/EnvironmentCard.qml
  setup/qml/SetupWizard.qml
  setup/qml/WizardWelcome.qml
  setup/qml/WizardCheck.qml
  setup/qml/WizardNode.qml
  setup/qml/WizardAgents.qml
  setup/qml/WizardModels.qml
  setup/qml/WizardDone.qml
  setup/qml/WizardHeader.qml
  setup/qml/WizardFooter.qml
  setup/qml/WizardStatusRow.qml
  setup/qml/WizardProblemBox.qml
  setup/qml/WizardLinkButton.qml
  setup/qml/WizardNodeVersionRow.qml
  setup/qml/WizardAgentCard.qml)
