#include "theme/drawn_gate.hpp"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QTouchEvent>
#include <QtGui/qguiapplication_platform.h>
#include <QtQuick/QQuickWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace quorvane::desktop {

namespace {

/// How long a press may wait in the queue and still be told by its stamp.
constexpr std::uint32_t kLongestWaitMs = 30000;

/// Returns once the X server has handled every request sent before, the
/// frame's image among them (its swap goes over the same connection).
void waitForServer(xcb_connection_t* server) {
  if (server != nullptr) std::free(xcb_get_input_focus_reply(server, xcb_get_input_focus(server), nullptr));
}

bool isPress(const QEvent& event) {
  switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
      return true;
    case QEvent::TouchUpdate:  // a further finger down
      return static_cast<const QTouchEvent&>(event).touchPointStates().testFlag(QEventPoint::Pressed);
    default:
      return false;
  }
}

}  // namespace

/// What the gate and the render thread share. `showing` counts the times
/// the gate was shown (0: hidden); `synced` is the showing the last sync saw
/// (written while the GUI thread is stopped); `presented` the one the last
/// presented frame held, and `presentedAtMs` when the first frame holding it
/// was presented.
struct DrawnGate::Frames {
  std::atomic<std::uint64_t> showing{0};
  std::atomic<std::uint64_t> synced{0};
  mutable std::mutex lock;
  std::uint64_t presented = 0;      // guarded by lock
  std::int64_t presentedAtMs = 0;   // guarded by lock
  std::uint64_t count = 0;          // GUI thread only
};

std::int64_t DrawnGate::monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::optional<std::int64_t> DrawnGate::madeAtMs(quint64 stamp, std::int64_t nowMs) {
  const auto age = static_cast<std::uint32_t>(static_cast<std::uint32_t>(nowMs) - static_cast<std::uint32_t>(stamp));
  if (age > kLongestWaitMs) return std::nullopt;
  return nowMs - age;
}

DrawnGate::DrawnGate(QQuickItem* parent) : QQuickItem(parent), frames_(std::make_shared<Frames>()) {
  // Drawn (as nothing) so that the sync step visits it.
  setFlag(ItemHasContents, true);
  settle_.setSingleShot(true);
  connect(&settle_, &QTimer::timeout, this, &DrawnGate::reconsider);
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
  settle_.stop();
  setDrawn(false);
  frames_->showing.store(shown ? ++frames_->count : 0);
  // Presses are judged only while it shows.
  QQuickWindow* judged = shown ? window() : nullptr;
  if (filtered_ != judged) {
    if (filtered_ != nullptr) filtered_->removeEventFilter(this);
    filtered_ = judged;
    if (judged != nullptr) judged->installEventFilter(this);
  }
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
  xcb_connection_t* server = nullptr;
  if (const auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
    server = x11->connection();
  }
  // On the render thread: touches only the shared state, which the lambda
  // keeps alive however long the swap that runs it outlives the gate. The
  // first frame of a showing is stamped once the server has it.
  recorded_ = connect(
      window, &QQuickWindow::frameSwapped, window,
      [frames = frames_, server] {
        const std::uint64_t synced = frames->synced.load();
        {
          const std::lock_guard<std::mutex> hold(frames->lock);
          if (synced == frames->presented) return;
        }
        if (synced != 0) waitForServer(server);
        const std::int64_t at = monotonicMs();
        const std::lock_guard<std::mutex> hold(frames->lock);
        frames->presented = synced;
        frames->presentedAtMs = at;
      },
      Qt::DirectConnection);
  noticed_ = connect(window, &QQuickWindow::frameSwapped, this, &DrawnGate::reconsider, Qt::QueuedConnection);
  show(isVisible());
}

std::optional<std::int64_t> DrawnGate::presentedAtMs() const {
  const std::uint64_t showing = frames_->showing.load();
  const std::lock_guard<std::mutex> hold(frames_->lock);
  if (showing == 0 || frames_->presented != showing) return std::nullopt;
  return frames_->presentedAtMs;
}

std::int64_t DrawnGate::settleMs() const {
  const QScreen* screen = window() != nullptr ? window()->screen() : nullptr;
  // A screen that reports no sensible rate is taken as a 60 Hz one.
  const double rate = screen != nullptr && screen->refreshRate() >= 20 ? screen->refreshRate() : 60.0;
  return static_cast<std::int64_t>(std::ceil(1000.0 / rate));
}

void DrawnGate::reconsider() {
  const std::optional<std::int64_t> presented = presentedAtMs();
  if (!presented) return;
  // Open from the first millisecond in which a press made counts.
  const std::int64_t wait = *presented + settleMs() + 1 - monotonicMs();
  if (wait <= 0) {
    settle_.stop();
    setDrawn(true);
  } else if (!settle_.isActive()) {
    settle_.start(static_cast<int>(wait));
  }
}

bool DrawnGate::eventFilter(QObject* watched, QEvent* event) {
  if (isPress(*event)) judgePress(static_cast<const QInputEvent*>(event)->timestamp());
  return QQuickItem::eventFilter(watched, event);
}

void DrawnGate::judgePress(quint64 stamp) {
  const std::optional<std::int64_t> made = madeAtMs(stamp, monotonicMs());
  if (!made) return;
  const std::optional<std::int64_t> presented = presentedAtMs();
  if (presented && *made > *presented + settleMs()) {
    setDrawn(true);
    return;
  }
  // Made before the control could be seen: it takes no part in this press,
  // which goes to what lies beneath; the next ones are judged again.
  setDrawn(false);
  QMetaObject::invokeMethod(this, &DrawnGate::reconsider, Qt::QueuedConnection);
}

void DrawnGate::setDrawn(bool value) {
  if (value == drawn_) return;
  drawn_ = value;
  Q_EMIT drawnChanged();
}

}  // namespace quorvane::desktop
