// The composer's rules outside QML: what Enter does, when the store's draft
// may replace the editor's text, and the editor's height.
//
// Editor and draft: the editor shows the store's draft (per conversation),
// and typing writes the draft. When the draft changes from outside (another
// conversation opened, the draft cleared by a send, a failed send putting
// the text back), the editor takes it only if it holds no edit of its own
// the store has not seen: its text still equals the text last passed
// between the two (`lastPushed`). GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quorvane::desktop {

class ComposerSync : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString lastPushed READ lastPushed NOTIFY lastPushedChanged)
  Q_PROPERTY(double contentHeight READ contentHeight NOTIFY contentHeightChanged)

 public:
  /// What a Return or Enter key press does in the editor.
  enum class EnterAction {
    None,     ///< not a Return/Enter key, or an input method is composing: the editor handles it
    NewLine,  ///< Shift held: insert a line break
    Submit,   ///< send the draft; no line break
  };
  Q_ENUM(EnterAction)

  static constexpr double kMinHeight = 52;
  static constexpr double kMaxHeight = 156;

  explicit ComposerSync(QObject* parent = nullptr) : QObject(parent) {}

  /// For a key press (`Qt::Key`, `Qt::KeyboardModifiers`) while the input
  /// method is composing or not.
  static EnterAction enterActionFor(int key, int modifiers, bool composing);
  /// `enterActionFor` as the enum's value, for QML.
  Q_INVOKABLE static int enterAction(int key, int modifiers, bool composing);

  /// The user typed: the editor now holds `editorText`, which goes to the store.
  Q_INVOKABLE void edited(const QString& editorText);
  /// The store's draft is `draft` while the editor holds `editorText`: true
  /// when the editor must take `draft` (it is then recorded as pushed).
  Q_INVOKABLE bool takeDraft(const QString& editorText, const QString& draft);

  /// The editor's text measures `textHeight` at width `width`: the height is
  /// rounded up and clamped to 52–156; changes of 0.5 or less, and reports
  /// before the editor has a width, are ignored.
  Q_INVOKABLE void reportHeight(double textHeight, double width);

  QString lastPushed() const { return lastPushed_; }
  double contentHeight() const { return contentHeight_; }

 Q_SIGNALS:
  void lastPushedChanged();
  void contentHeightChanged();

 private:
  void setLastPushed(const QString& text);

  QString lastPushed_;
  double contentHeight_ = kMinHeight;
};

}  // namespace quorvane::desktop
