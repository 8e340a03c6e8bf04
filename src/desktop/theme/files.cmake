# theme/: tokens, fonts, icons, QR code and the shared small views.
# Included by ../CMakeLists.txt: adds this folder's files to the module.
list(APPEND QUORVANE_DESKTOP_SOURCES
  theme/latte.hpp
  theme/latte.cpp
  theme/latte_font.hpp
  theme/latte_font.cpp
  theme/latte_metrics.hpp
  theme/latte_metrics.cpp
  theme/flow_rows.hpp
  theme/flow_rows.cpp
  theme/row_room.hpp
  theme/row_room.cpp
  theme/text_row_item.hpp
  theme/text_row_item.cpp
  theme/drawn_gate.hpp
  theme/drawn_gate.cpp
  theme/qr_code.hpp
  theme/qr_code.cpp
  theme/qr_code_item.hpp
  theme/qr_code_item.cpp
  theme/emoji_text.hpp
  theme/emoji_text.cpp
  theme/text_line_spacing.hpp
  theme/text_line_spacing.cpp
  theme/icon_provider.hpp
  theme/icon_provider.cpp)
list(APPEND QUORVANE_DESKTOP_QML
  theme/qml/LText.qml
  theme/qml/LSelectableText.qml
  theme/qml/LSelectableLine.qml
  theme/qml/LTextLine.qml
  theme/qml/LatteButton.qml
  theme/qml/LatteBadge.qml
  theme/qml/LatteDivider.qml
  theme/qml/RuntimeDot.qml
  theme/qml/RuntimeLabel.qml
  theme/qml/ThinkingDot.qml
  theme/qml/HoverHighlight.qml
  theme/qml/WindowDragStrip.qml
  theme/qml/Icon.qml
  theme/qml/FlowRow.qml
  theme/qml/LatteShadow.qml
  theme/qml/RoundedCorners.qml
  theme/qml/LatteSpinner.qml
  theme/qml/LTextArea.qml)
file(GLOB theme_icons CONFIGURE_DEPENDS
  RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/theme/icons/*.svg)
list(APPEND QUORVANE_DESKTOP_RESOURCES ${theme_icons})
