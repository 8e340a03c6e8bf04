// `DrawnGate { id: gate }` and `enabled: gate.drawn`: a control that takes
// no press made before the user could see it. Place it where the control
// shows (or give it the control's visibility): it draws nothing and has no
// size.
//
// `drawn` turns true once a frame that shows the gate has reached the
// screen, and false whenever the gate is hidden; a gate shown again waits
// for its next frame. A press is judged by when it was made, not when it is
// handled: the display server stamps every input event with the time it was
// made, and a press handled after the frame but made before it (queued while
// the frame was drawn) finds the gate closed, so it goes to what lies
// beneath; one made after the frame finds it open, also before the frame's
// notice has reached the gate.
//
// Times. The X server and the Wayland compositors on Linux stamp events in
// milliseconds of the monotonic clock, cut to 32 bits; the gate stamps the
// frame on that clock, once the display server has the frame (on X, after a
// round trip to the server that follows the swap), and counts a press as
// seen only when made more than one refresh of the screen later (what a
// compositor or the display may still add). A stamp that cannot be a time of
// that clock (from the future, or older than half a minute: input
// synthesized from a counter) tells nothing: such a press is judged by the
// state of the gate when it is handled.
//
// The scene graph may render on a thread of its own. The sync step (the
// GUI thread stopped) notes which showing of the gate the frame holds; the
// frame's swap, on the render thread, records it as presented with its time
// in a state that the gate and that thread share; the gate reads it on the
// GUI thread when a press is handled and when the swap's queued notice
// arrives. Only frames that reached the screen after the gate was last shown
// count.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickItem>

#include <cstdint>
#include <memory>
#include <optional>

namespace quorvane::desktop {

class DrawnGate : public QQuickItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(DrawnGate)
  Q_PROPERTY(bool drawn READ drawn NOTIFY drawnChanged)

 public:
  explicit DrawnGate(QQuickItem* parent = nullptr);
  ~DrawnGate() override;

  /// Whether the control takes input: a frame showing the gate has been
  /// presented since it was last shown, longer than a refresh ago; while a
  /// press is handled, whether that press was made after that.
  bool drawn() const { return drawn_; }

  /// Now on the monotonic clock, in milliseconds: the clock of the frames'
  /// times, and on Linux that of the display servers' input stamps.
  static std::int64_t monotonicMs();

  /// When an input event stamped `stamp` was made, on the monotonic clock,
  /// given `nowMs` on it; none when the stamp cannot be a recent time of
  /// that clock (cut to 32 bits, as the X server's are).
  static std::optional<std::int64_t> madeAtMs(quint64 stamp, std::int64_t nowMs);

  struct Frames;

 Q_SIGNALS:
  void drawnChanged();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& data) override;
  QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;
  /// Judges each press on the window before the window delivers it.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watch(QQuickWindow* window);
  /// Starts a showing (closed until a frame holds it), or ends it.
  void show(bool shown);
  /// When the frame that first held the current showing was presented;
  /// none while no such frame has been.
  std::optional<std::int64_t> presentedAtMs() const;
  /// How long after that frame a press counts: one refresh of the screen.
  std::int64_t settleMs() const;
  /// Opens once the frame is presented and settled; a timer when it has
  /// been presented and has yet to settle (GUI thread).
  void reconsider();
  void judgePress(quint64 stamp);
  void setDrawn(bool value);

  std::shared_ptr<Frames> frames_;
  QMetaObject::Connection recorded_;  // the swap's direct record
  QMetaObject::Connection noticed_;   // its queued notice
  QPointer<QQuickWindow> filtered_;   // the window whose presses it judges
  QTimer settle_;
  bool drawn_ = false;
};

}  // namespace quorvane::desktop
