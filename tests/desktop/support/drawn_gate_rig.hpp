// A window holding a DrawnGate over a probe that takes every press, for the
// gate's press tests on each platform. It shows the gate and learns when
// the frame the gate waits for was presented: the window's swap is noted
// on the thread that swaps once before the gate records the frame (a
// connection made before the gate's, so called first) and once after (made
// after it), so the gate's own time lies between the two. A press is handed
// to the window with the stamp a test chooses, as the display server would
// have stamped it. GUI thread only, but for the two notes, which the
// render thread may write and `waitForSwap`/`waitForRecord` read elsewhere.
#pragma once

#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvane::desktop {
class DrawnGate;
}

namespace quorvane::desktop::test {

/// Takes every press and touch over its area and notes whether the gate
/// was open as it arrived.
class GatePressProbe : public QQuickItem {
 public:
  GatePressProbe(QQuickItem* parent, const DrawnGate* gate);
  std::vector<bool> seen;  ///< the gate's state at each press, in order

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void touchEvent(QTouchEvent* event) override;

 private:
  const DrawnGate* gate_;
};

class DrawnGateRig {
 public:
  /// A 100×100 window, not yet shown, with the gate hidden and the probe
  /// over the whole window.
  DrawnGateRig();
  ~DrawnGateRig();
  DrawnGateRig(const DrawnGateRig&) = delete;
  DrawnGateRig& operator=(const DrawnGateRig&) = delete;

  /// Shows the window; whether it was exposed within the wait limit.
  bool showWindow();

  /// Shows the gate, noting the time just before, and starts noting the
  /// first swap after it; returns at once (see `waitForOpen`).
  void showGate();
  /// Turns the event loop until the gate opens or the wait limit passes;
  /// whether it opened. Requires: `showGate` called.
  bool waitForOpen();
  /// Hides the gate (it closes at once).
  void hideGate();

  /// When `showGate` was called, on the monotonic clock in milliseconds.
  std::int64_t shownAtMs() const { return shownAtMs_; }
  /// When the first swap after `showGate` began to be reported, before the
  /// gate recorded its frame (on the gate's clock, ms); none yet.
  std::optional<std::int64_t> swapMs() const;
  /// When the gate had recorded that frame; none yet.
  std::optional<std::int64_t> recordedMs() const;
  /// Blocks (any thread) until the swap is noted or the clock reaches
  /// `untilMs`; the swap's time, if noted.
  std::optional<std::int64_t> waitForSwap(std::int64_t untilMs) const;
  /// Likewise for the gate's record.
  std::optional<std::int64_t> waitForRecord(std::int64_t untilMs) const;

  /// One refresh of the window's screen, as the gate counts it (a screen
  /// below 20 Hz is taken as a 60 Hz one), in whole milliseconds.
  std::int64_t refreshMs() const;

  /// Hands the window a press and its release at the window's middle, by
  /// "click" (the mouse) or "tap" (a touch), stamped `stamp` (ms, as the
  /// display server stamps input).
  void press(quint64 stamp, const QString& how);

  /// Called on the thread that swaps, once the frame that shows the gate
  /// has been swapped, before the gate records it and before `swapMs` is
  /// noted. Set before `showGate`.
  std::function<void()> atSwap;

  QQuickWindow window;
  DrawnGate* gate = nullptr;            // owned by the window's content item
  GatePressProbe* probe = nullptr;      // likewise

 private:
  void note(std::optional<std::int64_t>& slot);

  mutable std::mutex lock_;
  mutable std::condition_variable noted_;
  bool armed_ = false;                       // guarded by lock_
  bool synced_ = false;                      // guarded by lock_
  std::optional<std::int64_t> swapMs_;       // guarded by lock_
  std::optional<std::int64_t> recordedMs_;   // guarded by lock_
  std::int64_t shownAtMs_ = 0;               // GUI thread
  QMetaObject::Connection before_, after_;
};

/// The press table each platform's gate test runs: columns "made" (when
/// the press was made), "how" ("click" or "tap") and "opens" (whether the
/// gate, open when the press is handled, takes it). A press made before the
/// gate showed, within the refresh that follows its frame or at that
/// refresh's last millisecond finds it closed; one made a millisecond
/// later, or now, finds it open; a stamp of no clock (input counted from 0)
/// leaves the judgement to the gate as it stands.
void addPressRows();

/// Runs one row of `addPressRows` in a window of its own: shows the gate
/// (again, hidden between, up to 20 times, until its frame's time is known
/// to the millisecond), hands the window the press, and checks what the
/// probe saw and that the gate opens again. Fails the running test, as
/// QVERIFY does, on any mismatch; the caller returns when
/// QTest::currentTestFailed().
void checkPressRow(const QString& made, const QString& how, bool opens);

}  // namespace quorvane::desktop::test
