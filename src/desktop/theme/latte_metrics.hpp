// Layout sizes of the desktop, in logical pixels (a point of the design is
// one logical pixel), and the chat column's width rules. QML reads them from
// the singleton `LatteMetrics`. Stateless; any thread.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QRectF>
#include <QtQml/qqmlregistration.h>

namespace quorvane::desktop {

class LatteMetrics : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(double controlHeight READ controlHeight CONSTANT)
  Q_PROPERTY(double sidebarWidth READ sidebarWidth CONSTANT)
  Q_PROPERTY(double titleBarHeight READ titleBarHeight CONSTANT)
  Q_PROPERTY(double headerHeight READ headerHeight CONSTANT)
  Q_PROPERTY(double conversationContentWidth READ conversationContentWidth CONSTANT)
  Q_PROPERTY(double conversationGutterCompact READ conversationGutterCompact CONSTANT)
  Q_PROPERTY(double conversationGutterRegular READ conversationGutterRegular CONSTANT)
  Q_PROPERTY(double defaultViewportWidth READ defaultViewportWidth CONSTANT)

 public:
  explicit LatteMetrics(QObject* parent = nullptr) : QObject(parent) {}

  static constexpr double kControlHeight = 36;
  static constexpr double kSidebarWidth = 208;
  static constexpr double kTitleBarHeight = 28;
  static constexpr double kHeaderHeight = 36;
  static constexpr double kConversationContentWidth = 736;
  static constexpr double kConversationGutterCompact = 12;
  static constexpr double kConversationGutterRegular = 16;
  /// The width of the area beside the sidebar before the root layout has
  /// measured it.
  static constexpr double kDefaultViewportWidth = 1024;

  static double controlHeight() { return kControlHeight; }
  static double sidebarWidth() { return kSidebarWidth; }
  static double titleBarHeight() { return kTitleBarHeight; }
  static double headerHeight() { return kHeaderHeight; }
  static double conversationContentWidth() { return kConversationContentWidth; }
  static double conversationGutterCompact() { return kConversationGutterCompact; }
  static double conversationGutterRegular() { return kConversationGutterRegular; }
  static double defaultViewportWidth() { return kDefaultViewportWidth; }

  /// The smaller of `available` and 736, and 0 when that is negative.
  Q_INVOKABLE static double columnWidth(double available);
  /// 12 below 640, else 16.
  Q_INVOKABLE static double columnGutter(double available);
  /// min(max(available, 0), 736) minus twice the gutter, and 0 when negative.
  Q_INVOKABLE static double conversationWidth(double available);

  /// Room kept between a popover and the window's edges.
  static constexpr double kPopoverMargin = 8;
  /// Whether a popover `popoverHeight` tall opens under its trigger: a
  /// popover hangs from its trigger's bottom edge (`gap` below it) while it
  /// fits above the window's bottom margin, else it opens above the trigger
  /// when it fits there, else on the side with more room. `triggerTop` is
  /// in window coordinates.
  Q_INVOKABLE static bool popoverBelow(double triggerTop, double triggerHeight, double popoverHeight,
                                       double windowHeight, double gap);
  /// The height a popover may take on the chosen side of its trigger (see
  /// `popoverBelow`) without passing the window's margin; a taller popover
  /// is cut to it and scrolls its rows. Never negative.
  Q_INVOKABLE static double popoverRoom(double triggerTop, double triggerHeight, double windowHeight, double gap,
                                        bool below);

  /// Where a row that scrolls sideways (a tab bar wider than its room)
  /// stands after one wheel turn, from `offset` within 0..`maxOffset`: the
  /// ordinary vertical wheel moves it as well as a sideways one (whichever
  /// turned more), by the pixels a touchpad reports or 48 per notch of a
  /// wheel; turning down or left moves it towards its end.
  Q_INVOKABLE static double wheelOffset(double offset, double maxOffset, QPointF angleDelta, QPointF pixelDelta);
  /// The offset of such a row (within 0..`maxOffset`) that shows the item
  /// at `itemLeft`, `itemWidth` wide, whole in a view `viewWidth` wide,
  /// moving as little as it can from `offset`, with up to `peek` of the row
  /// beyond it in view on that side, so that the next item shows where more
  /// follow; an item wider than the view shows its start.
  Q_INVOKABLE static double revealOffset(double offset, double viewWidth, double maxOffset, double itemLeft,
                                         double itemWidth, double peek);

  /// Room kept between a panel or sheet and the window's edges when the
  /// window is too small for it.
  static constexpr double kSheetMargin = 16;
  /// Where a panel or sheet that wants `width` × `height` stands in a window
  /// of `windowWidth` × `windowHeight` (window coordinates): at its own size
  /// and centred while the window has room; otherwise shrunk to the window
  /// less `kSheetMargin` on each side. It never reaches into the drag strip
  /// along the window's top, which holds the window's own buttons: its top
  /// edge stays at least `kTitleBarHeight` down (lower than centred only when
  /// the window is too short to centre it below the strip). Never negative.
  Q_INVOKABLE static QRectF sheetRect(double width, double height, double windowWidth, double windowHeight);
};

}  // namespace quorvane::desktop
