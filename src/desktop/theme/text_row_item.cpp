/*
 * Measures and places the visible children of a row, in two stages. A child added, removed or
 * changed, or a new spacing, leads to childrenChanged, which recomputes the natural and implicit
 * size at once and asks for a polish; a resize of the row asks for the polish alone. updatePolish
 * then reads each child's marks afresh, lets shareRoom divide the row's actual width, and sets
 * widths and positions. Nothing is cached between the stages but the natural width, so both go
 * through the same list of shown children.
 */
#include "theme/text_row_item.hpp"

#include <QtQml/QQmlEngine>

#include <algorithm>
#include <cmath>

#include "theme/row_room.hpp"

namespace quorvane::desktop {

namespace {

/// A width rounded up to a whole pixel, so that a text given it is never
/// a fraction short of its own width (and cut for that).
double whole(double width) { return std::ceil(width - 1e-6); }

// Null for a child with no attached object yet: this lookup never creates one, whereas watch does.
const TextRowAttached* marks(QQuickItem* child) {
  return qobject_cast<const TextRowAttached*>(qmlAttachedPropertiesObject<TextRowItem>(child, false));
}

bool fills(QQuickItem* child) {
  const TextRowAttached* attached = marks(child);
  return attached != nullptr && attached->fills();
}

// isVisible is the effective visibility, so a hidden row has no shown children and measures zero.
std::vector<QQuickItem*> shown(const QQuickItem* row) {
  std::vector<QQuickItem*> out;
  for (QQuickItem* child : row->childItems()) {
    if (child->isVisible()) out.push_back(child);
  }
  return out;
}

}  // namespace

void TextRowAttached::setGivesWay(bool value) {
  if (value == givesWay_) return;
  givesWay_ = value;
  Q_EMIT changed();
}

void TextRowAttached::setOrder(int value) {
  if (value == order_) return;
  order_ = value;
  Q_EMIT changed();
}

void TextRowAttached::setFloor(double value) {
  if (value == floor_) return;
  floor_ = value;
  Q_EMIT changed();
}

void TextRowAttached::setFills(bool value) {
  if (value == fills_) return;
  fills_ = value;
  Q_EMIT changed();
}

TextRowItem::TextRowItem(QQuickItem* parent) : QQuickItem(parent) {}

TextRowItem::~TextRowItem() {
  for (QQuickItem* child : childItems()) unwatch(child);
}

TextRowAttached* TextRowItem::qmlAttachedProperties(QObject* object) { return new TextRowAttached(object); }

void TextRowItem::setSpacing(double value) {
  if (value == spacing_) return;
  spacing_ = value;
  Q_EMIT spacingChanged();
  childrenChanged();
}

void TextRowItem::itemChange(ItemChange change, const ItemChangeData& data) {
  if (change == ItemChildAddedChange) {
    watch(data.item);
    childrenChanged();
  } else if (change == ItemChildRemovedChange) {
    unwatch(data.item);
    childrenChanged();
  }
  QQuickItem::itemChange(change, data);
}

// A child's width is left unwatched because updatePolish sets it. Its height is watched, as a text
// may grow taller when made narrower.
void TextRowItem::watch(QQuickItem* child) {
  connect(child, &QQuickItem::implicitWidthChanged, this, &TextRowItem::childrenChanged);
  connect(child, &QQuickItem::heightChanged, this, &TextRowItem::childrenChanged);
  connect(child, &QQuickItem::visibleChanged, this, &TextRowItem::childrenChanged);
  // Created here if missing, so that a mark set later on is still heard.
  auto* attached = qobject_cast<TextRowAttached*>(qmlAttachedPropertiesObject<TextRowItem>(child, true));
  if (attached != nullptr) connect(attached, &TextRowAttached::changed, this, &TextRowItem::childrenChanged);
}

void TextRowItem::unwatch(QQuickItem* child) {
  disconnect(child, nullptr, this, nullptr);
  if (QObject* attached = qmlAttachedPropertiesObject<TextRowItem>(child, false)) {
    disconnect(attached, nullptr, this, nullptr);
  }
}

void TextRowItem::childrenChanged() {
  double width = 0;
  double height = 0;
  const std::vector<QQuickItem*> children = shown(this);
  for (QQuickItem* child : children) {
    // A gap adds no width of its own but still counts for spacing below: texts of 40.2 and 30
    // around a gap, at spacing 8, give 41 + 30 + 16 = 87.
    if (!fills(child)) width += whole(child->implicitWidth());
    height = std::max(height, child->height());
  }
  // Without the check, size() - 1 would wrap around for an empty row.
  if (!children.empty()) width += spacing_ * static_cast<double>(children.size() - 1);
  if (width != naturalWidth_) {
    naturalWidth_ = width;
    Q_EMIT naturalWidthChanged();
  }
  setImplicitSize(width, height);
  // Needed even when the size stays the same: a new order or floor changes only how the room is
  // shared.
  polish();
}

QRectF TextRowItem::clipRect() const {
  // Fixed, so that the scene graph's clip, which follows the row's size
  // only, never lags a child that moved: a line's texts stand well within
  // this band above and below its middle.
  constexpr double kBand = 256;
  return QRectF(0, -kBand, width(), height() + 2 * kBand);
}

void TextRowItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  if (newGeometry.size() != oldGeometry.size()) polish();
}

void TextRowItem::updatePolish() {
  const std::vector<QQuickItem*> children = shown(this);
  std::vector<RoomText> texts;
  texts.reserve(children.size());
  for (QQuickItem* child : children) {
    RoomText text;
    text.natural = whole(child->implicitWidth());
    // A floor equal to the natural width leaves nothing to cut; only givesWay lowers it.
    text.floor = text.natural;
    if (const TextRowAttached* attached = marks(child)) {
      text.fills = attached->fills();
      if (attached->givesWay()) {
        text.floor = std::max(0.0, attached->floor());
        text.order = attached->order();
      }
    }
    texts.push_back(text);
  }
  const std::vector<double> widths = shareRoom(width(), texts, spacing_);
  double x = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    QQuickItem* child = children[i];
    child->setWidth(widths[i]);
    // Height is read after setWidth, which may change it. Only the placed position is rounded,
    // while x keeps its fraction, so rounding errors don't add up along the row.
    child->setPosition(QPointF(std::round(x), std::round((height() - child->height()) / 2)));
    x += widths[i] + spacing_;
  }
}

}  // namespace quorvane::desktop
