import QtQuick
import Quorvane.Desktop

// The service-state dot: green online, faded and pulsing while starting,
// red for any other state. The states compare exactly ("Online" is red).
// A dot pulses only when it came on screen in "starting"; one that switches
// to "starting" later shows a steady faded dot until it comes on screen
// again.
Rectangle {
    id: dot

    property string runtimeState: ""
    property real size: 6
    property bool pulse: false
    property real pulseOpacity: 0.25

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    radius: size / 2
    color: runtimeState === "online" ? Latte.success
         : runtimeState === "starting"
           ? Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.55)
           : Latte.destructive
    opacity: runtimeState !== "starting" ? 1 : pulse ? pulseOpacity : 0.25

    SequentialAnimation {
        running: dot.pulse && dot.runtimeState === "starting"
        loops: Animation.Infinite
        NumberAnimation { target: dot; property: "pulseOpacity"; from: 0.25; to: 1; duration: 1200; easing.type: Easing.InOutQuad }
        NumberAnimation { target: dot; property: "pulseOpacity"; from: 1; to: 0.25; duration: 1200; easing.type: Easing.InOutQuad }
    }

    // Each time the dot comes on screen (made visible, or shown with the
    // popup or page holding it) it pulses if the service is starting then.
    function cameOnScreen() { pulse = runtimeState === "starting" }
    onVisibleChanged: if (visible) cameOnScreen()
    Component.onCompleted: if (visible) cameOnScreen()
}
