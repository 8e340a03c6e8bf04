# chat/: the chat column, message list, Markdown views, composer, toolbar, folder picker and terminal dock.
# Included by ../CMakeLists.txt: adds this folder's files to the module.
list(APPEND QUORVANE_DESKTOP_SOURCES
  chat/picker_options.hpp
  chat/picker_options.cpp
  chat/workdir_picker_controller.hpp
  chat/workdir_picker_controller.cpp
  chat/terminal_line_style.hpp
  chat/terminal_line_style.cpp
  chat/terminal_lines_model.hpp
  chat/terminal_lines_model.cpp
  chat/dir_filter_model.hpp
  chat/dir_filter_model.cpp
  chat/markdown_document.hpp
  chat/markdown_document.cpp
  chat/composer_sync.hpp
  chat/composer_sync.cpp)
list(APPEND QUORVANE_DESKTOP_QML
  chat/qml/ComposerDropdown.qml
  chat/qml/ComposerToolbar.qml
  chat/qml/WorkdirPicker.qml
  chat/qml/WorkdirPopover.qml
  chat/qml/TerminalDock.qml
  chat/qml/Sidebar.qml
  chat/qml/SidebarGroupHeader.qml
  chat/qml/SidebarRow.qml
  chat/qml/SidebarRowAction.qml
  chat/qml/DirFilterMenu.qml
  chat/qml/ChatView.qml
  chat/qml/ConversationColumn.qml
  chat/qml/MessageList.qml
  chat/qml/UserBubble.qml
  chat/qml/LandingGreeting.qml
  chat/qml/MarkdownView.qml
  chat/qml/MarkdownText.qml
  chat/qml/MarkdownTable.qml
  chat/qml/Composer.qml
  chat/qml/PendingApprovalCard.qml)
