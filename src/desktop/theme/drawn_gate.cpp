#include "theme/drawn_gate.hpp"

#include <QtQuick/QQuickWindow>

#include <atomic>
#include <cstdint>

namespace quorvane::desktop {

/// What the gate and the render thread share. `showing` counts the times
/// the gate was shown (0: hidden); `synced` is the showing the last sync saw
/// (written while the GUI thread is stopped), `presented` the one the last
/// presented frame held.
struct DrawnGate::Frames {
  std::atomic<std::uint64_t> showing{0};
  std::atomic<std::uint64_t> synced{0};
  std::atomic<std::uint64_t> presented{0};
  std::uint64_t count = 0;  // GUI thread only
};

DrawnGate::DrawnGate(QQuickItem* parent) : QQuickItem(parent), frames_(std::make_shared<Frames>()) {
  // Drawn (as nothing) so that the sync step visits it.
  setFlag(ItemHasContents, true);
  // Made with a parent already in a window, it heard no scene change.
  if (window() != nullptr) watch(window());
}

DrawnGate::~DrawnGate() {
  QObject::disconnect(recorded_);
  QObject::disconnect(noticed_);
}

void DrawnGate::itemChange(ItemChange change, const ItemChangeData& data) {
  QQuickItem::itemChange(change, data);
  if (change == ItemSceneChange) watch(data.window);
  if (change == ItemVisibleHasChanged) show(data.boolValue && window() != nullptr);
}

void DrawnGate::show(bool shown) {
  setDrawn(false);
  frames_->showing.store(shown ? ++frames_->count : 0);
  if (shown) update();
}

QSGNode* DrawnGate::updatePaintNode(QSGNode* node, UpdatePaintNodeData* /*data*/) {
  frames_->synced.store(frames_->showing.load());
  return node;
}

void DrawnGate::watch(QQuickWindow* window) {
  QObject::disconnect(recorded_);
  QObject::disconnect(noticed_);
  if (window == nullptr) {
    show(false);
    return;
  }
  // On the render thread: touches only the shared state, which the lambda
  // keeps alive however long the swap that runs it outlives the gate.
  recorded_ = connect(
      window, &QQuickWindow::frameSwapped, window,
      [frames = frames_] { frames->presented.store(frames->synced.load()); }, Qt::DirectConnection);
  noticed_ = connect(window, &QQuickWindow::frameSwapped, this, &DrawnGate::framePresented, Qt::QueuedConnection);
  show(isVisible());
}

void DrawnGate::framePresented() {
  const std::uint64_t showing = frames_->showing.load();
  if (showing != 0 && frames_->presented.load() == showing) setDrawn(true);
}

void DrawnGate::setDrawn(bool value) {
  if (value == drawn_) return;
  drawn_ = value;
  Q_EMIT drawnChanged();
}

}  // namespace quorvane::desktop
