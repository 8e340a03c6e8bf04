# bridge/: where other threads meet Qt: the inbox, main-thread executor, event bridge, core object.
# Included by ../CMakeLists.txt: adds this folder's files to the module.
list(APPEND QUORVANE_DESKTOP_SOURCES
  bridge/inbox.hpp
  bridge/inbox.cpp
  bridge/qt_main_executor.hpp
  bridge/qt_main_executor.cpp
  bridge/desktop_event_bridge.hpp
  bridge/desktop_event_bridge.cpp
  bridge/desktop_core_object.hpp
  bridge/desktop_core_object.cpp)
