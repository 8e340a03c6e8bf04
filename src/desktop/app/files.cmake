# app/: the composition root: entry, services record, QML singletons, window shell and tray.
# Included by ../CMakeLists.txt: adds this folder's files to the module.
list(APPEND QUORVANE_DESKTOP_SOURCES
  app/app_controller.hpp
  app/app_controller.cpp
  app/desktop_services.hpp
  app/desktop_services.cpp
  app/qml_singletons.hpp
  app/qml_singletons.cpp
  app/link_opener.hpp
  app/link_opener.cpp
  app/shell.hpp
  app/shell.cpp
  app/single_instance.hpp
  app/single_instance.cpp
  app/quit_signals.hpp
  app/quit_signals.cpp)
list(APPEND QUORVANE_DESKTOP_QML
  app/qml/Main.qml
  app/qml/LoadingScreen.qml
  app/qml/RootView.qml
  app/qml/MainWindowFrame.qml
  app/qml/WindowButtons.qml
  app/qml/Tray.qml
  app/qml/MenuBarPanel.qml)
