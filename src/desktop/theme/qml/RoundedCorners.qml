import QtQuick
import QtQuick.Shapes

// A filled rectangle with its own radius per corner (the user bubble's
// 16/16/16/6).
Shape {
    id: shape

    property real topLeftRadius: 0
    property real topRightRadius: 0
    property real bottomRightRadius: 0
    property real bottomLeftRadius: 0
    property color color: "transparent"
    property color borderColor: "transparent"
    property real borderWidth: 0

    readonly property real maxRadius: Math.min(width, height) / 2
    readonly property real tl: Math.min(topLeftRadius, maxRadius)
    readonly property real tr: Math.min(topRightRadius, maxRadius)
    readonly property real br: Math.min(bottomRightRadius, maxRadius)
    readonly property real bl: Math.min(bottomLeftRadius, maxRadius)

    ShapePath {
        fillColor: shape.color
        strokeColor: shape.borderColor
        strokeWidth: shape.borderWidth
        startX: shape.tl
        startY: 0
        PathLine { x: shape.width - shape.tr; y: 0 }
        PathArc { x: shape.width; y: shape.tr; radiusX: shape.tr; radiusY: shape.tr }
        PathLine { x: shape.width; y: shape.height - shape.br }
        PathArc { x: shape.width - shape.br; y: shape.height; radiusX: shape.br; radiusY: shape.br }
        PathLine { x: shape.bl; y: shape.height }
        PathArc { x: 0; y: shape.height - shape.bl; radiusX: shape.bl; radiusY: shape.bl }
        PathLine { x: 0; y: shape.tl }
        PathArc { x: shape.tl; y: 0; radiusX: shape.tl; radiusY: shape.tl }
    }
}
