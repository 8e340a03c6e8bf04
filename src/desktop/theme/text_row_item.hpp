// `TextRow { spacing: 8; … }`: a line of texts (and badges) placed left to
// right at `spacing`, each centred vertically. Each child keeps its whole
// width (its implicit width, rounded up to a whole pixel) while the row is
// wide enough for all of them; the room left over stays after the last
// one. When the row is narrower, the children marked `TextRow.givesWay`
// are cut as row_room.hpp shares the room: by `TextRow.order`, lowest
// first, the longest of a group first, none below `TextRow.floor`. A child
// not marked keeps its width whatever the room. A child marked
// `TextRow.fills` is a flexible gap: it takes the room the others leave
// (shared equally among such gaps), else nothing. Hidden children take no
// place. What does not fit even then lies past the row's right edge, for
// the caller to clip (`clip: true` clips at the left and right edges only).
//
// The row asks for its children's whole widths and spacing (`naturalWidth`,
// also its implicit width) and for its tallest child's height. It sets each
// child's x, y and width; a child's own width binding is overridden. GUI
// thread only (a QQuickItem).
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickItem>

namespace quorvane::desktop {

/// The properties a TextRow reads from each child.
class TextRowAttached : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(bool givesWay READ givesWay WRITE setGivesWay NOTIFY changed)
  Q_PROPERTY(int order READ order WRITE setOrder NOTIFY changed)
  Q_PROPERTY(double floor READ floor WRITE setFloor NOTIFY changed)
  Q_PROPERTY(bool fills READ fills WRITE setFills NOTIFY changed)

 public:
  explicit TextRowAttached(QObject* parent = nullptr) : QObject(parent) {}

  /// Whether the child may be cut when the row lacks room; false: never.
  bool givesWay() const { return givesWay_; }
  void setGivesWay(bool value);
  /// Children with a lower order give way first; equal orders together.
  int order() const { return order_; }
  void setOrder(int value);
  /// The narrowest width the child is cut to (its own width when smaller).
  double floor() const { return floor_; }
  void setFloor(double value);
  /// Whether the child is a flexible gap (its own width is not used).
  bool fills() const { return fills_; }
  void setFills(bool value);

 Q_SIGNALS:
  void changed();

 private:
  bool givesWay_ = false;
  int order_ = 0;
  double floor_ = 0;
  bool fills_ = false;
};

class TextRowItem : public QQuickItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(TextRow)
  QML_ATTACHED(TextRowAttached)
  Q_PROPERTY(double spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
  Q_PROPERTY(double naturalWidth READ naturalWidth NOTIFY naturalWidthChanged)

 public:
  explicit TextRowItem(QQuickItem* parent = nullptr);
  /// Lets go of the children before the item underneath unparents them:
  /// their signals then fire while this is no longer a row.
  ~TextRowItem() override;

  double spacing() const { return spacing_; }
  void setSpacing(double value);
  /// The shown children's whole widths and the spacing between them.
  double naturalWidth() const { return naturalWidth_; }

  static TextRowAttached* qmlAttachedProperties(QObject* object);

  /// With `clip`, what the row cuts off is what lies past its left and
  /// right edges: its children stand centred on its middle line, whatever
  /// height a layout has given it yet.
  QRectF clipRect() const override;

 Q_SIGNALS:
  void spacingChanged();
  void naturalWidthChanged();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& data) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void updatePolish() override;

 private:
  /// Recomputes the implicit size and schedules a placement.
  void childrenChanged();
  void watch(QQuickItem* child);
  void unwatch(QQuickItem* child);

  double spacing_ = 0;
  double naturalWidth_ = 0;
};

}  // namespace quorvane::desktop
