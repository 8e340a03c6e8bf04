import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvane.Desktop

// The standby greeting of an empty chat: centred when it fits, scrolling
// when it does not.
Flickable {
    id: greeting
    objectName: "landingGreeting"

    property string agentName: ""

    clip: true
    contentWidth: width
    contentHeight: Math.max(height, stack.implicitHeight)
    boundsBehavior: Flickable.StopAtBounds

    ColumnLayout {
        id: stack
        x: 16
        width: greeting.width - 32
        y: Math.max(0, (greeting.height - implicitHeight) / 2)
        spacing: 20

        LText {
            Layout.alignment: Qt.AlignHCenter
            text: "☕"
            font.pixelSize: 30
        }
        LText {
            objectName: "standbyText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: I18n.tr.t(LKey.ChatStandby, {agent: greeting.agentName})
            font: LatteFont.landing
            color: Latte.foreground
        }
        LText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: I18n.tr.t(LKey.ChatLandingHint)
            font: LatteFont.sm
            color: Latte.mutedForeground
        }
    }
}
