import QtQuick
import Quorvane.Desktop

// The environment card's compact action button: an icon (or a turning arrow
// while its task runs) and a title, 26 px high; half transparent when
// disabled.
LatteButton {
    id: button

    property bool spinning: false

    font: LatteFont.font10
    leftPadding: 10
    rightPadding: 10
    topPadding: 0
    bottomPadding: 0
    implicitHeight: 26
    opacity: enabled ? 1 : 0.5

    contentItem: Row {
        spacing: 4
        Icon {
            objectName: "spinner"
            anchors.verticalCenter: parent.verticalCenter
            visible: button.spinning
            name: "arrow.triangle.2.circlepath"
            size: 11
            color: button.foregroundColor
            RotationAnimator on rotation {
                running: button.spinning
                from: 0
                to: 360
                duration: 1000
                loops: Animation.Infinite
            }
        }
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            visible: !button.spinning
            name: button.iconName
            size: 10
            color: button.foregroundColor
        }
        LText {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            font: button.font
            color: button.foregroundColor
            maximumLineCount: 1
        }
    }
}
