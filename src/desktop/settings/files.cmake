# settings/: the settings overlay, the model-provider page, its sheet and the default models.
# Included by ../CMakeLists.txt: adds this folder's files to the module.
list(APPEND QUORVANE_DESKTOP_SOURCES
  settings/settings_logic.hpp
  settings/settings_logic.cpp
  settings/settings_rows_model.hpp
  settings/settings_rows_model.cpp
  settings/settings_controller.hpp
  settings/settings_controller.cpp
  settings/port_text.hpp
  settings/port_text.cpp
  settings/agent_models_rows.hpp
  settings/agent_models_rows.cpp
  settings/agent_default_models.hpp
  settings/agent_default_models.cpp
  settings/model_providers_controller.hpp
  settings/model_providers_controller.cpp
  settings/provider_form_controller.hpp
  settings/provider_form_controller.cpp)
list(APPEND QUORVANE_DESKTOP_QML
  settings/qml/SettingsCard.qml
  settings/qml/SettingsInfoRow.qml
  settings/qml/SheetField.qml
  settings/qml/GeneralSection.qml
  settings/qml/MachineSection.qml
  settings/qml/PairingSection.qml
  settings/qml/SettingsOverlay.qml
  settings/qml/ModelProvidersPage.qml
  settings/qml/ProxyCard.qml
  settings/qml/AgentDefaultModels.qml
  settings/qml/ModelProviderForm.qml)
