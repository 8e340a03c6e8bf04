// `DrawnGate { id: gate }` and `enabled: gate.drawn`: a control that takes
// no input before the user could see it. `drawn` turns true once a frame
// that shows the gate has gone to the screen, and false whenever the gate
// is hidden; a gate shown again waits for its next frame. Place it where
// the control shows (or give it the control's visibility): it draws nothing
// and has no size.
//
// The scene graph may render on a thread of its own. The sync step (the
// GUI thread stopped) notes which showing of the gate the frame holds; the
// frame's swap, on the render thread, records it as presented in a state
// that the gate and that thread share; the gate reads it on the GUI thread
// when the swap's queued notice arrives. Only frames that reached the
// screen after the gate was last shown count.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickItem>

#include <memory>

namespace quorvane::desktop {

class DrawnGate : public QQuickItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(DrawnGate)
  Q_PROPERTY(bool drawn READ drawn NOTIFY drawnChanged)

 public:
  explicit DrawnGate(QQuickItem* parent = nullptr);
  ~DrawnGate() override;

  /// Whether a frame showing the gate has been presented since it was
  /// last shown.
  bool drawn() const { return drawn_; }

  struct Frames;

 Q_SIGNALS:
  void drawnChanged();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& data) override;
  QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;

 private:
  void watch(QQuickWindow* window);
  /// Starts a showing (closed until a frame holds it), or ends it.
  void show(bool shown);
  /// A frame was presented (GUI thread, queued after the swap).
  void framePresented();
  void setDrawn(bool value);

  std::shared_ptr<Frames> frames_;
  QMetaObject::Connection recorded_;  // the swap's direct record
  QMetaObject::Connection noticed_;   // its queued notice
  bool drawn_ = false;
};

}  // namespace quorvane::desktop
