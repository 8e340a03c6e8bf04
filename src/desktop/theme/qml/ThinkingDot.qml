import QtQuick
import Quorvane.Desktop

// The pulsing dot that shows an agent at work.
Rectangle {
    id: dot

    property bool pulse: false
    property real pulseOpacity: 0.25

    implicitWidth: 6
    implicitHeight: 6
    width: 6
    height: 6
    radius: 3
    color: Latte.primary
    opacity: pulse ? pulseOpacity : 0.25

    SequentialAnimation {
        running: dot.pulse && dot.visible
        loops: Animation.Infinite
        NumberAnimation { target: dot; property: "pulseOpacity"; from: 0.25; to: 1; duration: 1200; easing.type: Easing.InOutQuad }
        NumberAnimation { target: dot; property: "pulseOpacity"; from: 1; to: 0.25; duration: 1200; easing.type: Easing.InOutQuad }
    }

    Component.onCompleted: pulse = true
}
