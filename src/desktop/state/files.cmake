# state/: backends, background calls, timers, the state store and its list models.
# Included by ../CMakeLists.txt: adds this folder's files to the module.
list(APPEND QUORVANE_DESKTOP_SOURCES
  state/desktop_backend.hpp
  state/core_desktop_backend.hpp
  state/environment_backend.hpp
  state/background_calls.hpp
  state/background_calls.cpp
  state/request_generation.hpp
  state/read_gate.hpp
  state/scheduler.hpp
  state/scheduler.cpp
  state/display_types.hpp
  state/display_types.cpp
  state/derived_values.hpp
  state/derived_values.cpp
  state/error_text.hpp
  state/error_text.cpp
  state/row_list_model.hpp
  state/row_list_model.cpp
  state/message_list_model.hpp
  state/message_list_model.cpp
  state/sidebar_model.hpp
  state/sidebar_model.cpp
  state/approval_list_model.hpp
  state/approval_list_model.cpp
  state/store_enums.hpp
  state/store_views.hpp
  state/store_views.cpp
  state/desktop_app_state.hpp
  state/desktop_app_state.cpp
  state/desktop_app_state_ops.cpp
  state/desktop_app_state_follow.cpp
  state/provider_backend.hpp
  state/core_provider_backend.hpp
  state/core_provider_backend.cpp)
