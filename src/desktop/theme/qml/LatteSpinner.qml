import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Quorvane.Desktop

// The small indeterminate progress indicator: a three-quarter ring that
// turns once a second, drawn edge to edge at any size from 10 px up (the
// Basic style's indicator keeps 6 px of padding and has no room left at 14
// or 22 px).
BusyIndicator {
    id: spinner

    property color color: Latte.mutedForeground

    implicitWidth: 22
    implicitHeight: 22
    padding: 0
    running: visible

    contentItem: Item {
        Shape {
            id: ring
            objectName: "spinnerRing"
            readonly property real side: Math.min(parent.width, parent.height)
            readonly property real stroke: Math.max(1.5, side / 9)
            anchors.centerIn: parent
            width: side
            height: side
            visible: spinner.running
            ShapePath {
                strokeColor: spinner.color
                strokeWidth: ring.stroke
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                PathAngleArc {
                    centerX: ring.side / 2
                    centerY: ring.side / 2
                    radiusX: (ring.side - ring.stroke) / 2
                    radiusY: (ring.side - ring.stroke) / 2
                    startAngle: -90
                    sweepAngle: 270
                }
            }
            RotationAnimator on rotation {
                running: spinner.running
                from: 0
                to: 360
                duration: 1000
                loops: Animation.Infinite
            }
        }
    }
}
