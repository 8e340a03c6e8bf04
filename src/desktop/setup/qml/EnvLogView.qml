import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Quorvane.Desktop

// The environment card's install log: hidden while empty; a toggle row, and
// while open the lines in a box at most 160 px tall that follows every new
// line (also at the 300-line limit, where the count stays the same).
Column {
    id: logView

    required property EnvCardController controller
    readonly property EnvLogModel log: controller.log

    visible: log !== null && log.count > 0
    spacing: 0

    function follow() {
        if (logView.controller.logOpen) list.positionViewAtEnd()
    }

    function followLater() { Qt.callLater(logView.follow) }

    // Connections end with the view: the log model lives for the whole
    // process, the card and this view only while the section shows.
    Connections {
        target: logView.log
        function onAppended() { logView.followLater() }
    }
    Connections {
        target: logView.controller
        function onLogOpenChanged() { logView.followLater() }
    }

    Item { width: 1; height: 12 }
    LatteDivider { width: logView.width }
    Item { width: 1; height: 10 }
    T.AbstractButton {
        objectName: "logToggle"
        width: logView.width
        implicitHeight: toggleRow.implicitHeight
        onClicked: logView.controller.logOpen = !logView.controller.logOpen
        contentItem: Item {}
        Row {
            id: toggleRow
            width: parent.width
            spacing: 4
            LText {
                id: toggleTitle
                text: I18n.tr.t(LKey.EnvLog)
                font: LatteFont.derived(LatteFont.font10, {weight: Font.Medium})
                color: Latte.mutedForeground
            }
            Item { width: parent.width - toggleTitle.width - sign.width - 8; height: 1 }
            LText {
                id: sign
                text: logView.controller.logOpen ? "\u2212" : "+"
                font: LatteFont.font10
                color: Latte.mutedForeground
            }
        }
    }
    Item { width: 1; height: 4; visible: logView.controller.logOpen }
    Rectangle {
        objectName: "logBox"
        visible: logView.controller.logOpen
        width: logView.width
        height: Math.min(list.contentHeight, 160) + 16
        radius: 6
        color: Latte.background
        border.width: 1
        border.color: Qt.rgba(Latte.border.r, Latte.border.g, Latte.border.b, 0.6)
        ListView {
            id: list
            objectName: "logList"
            x: 8
            y: 8
            width: parent.width - 16
            height: parent.height - 16
            clip: true
            model: logView.log
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: LText {
                required property string line
                required property int tone
                objectName: "logLine"
                width: ListView.view.width
                text: line
                font: LatteFont.derived(LatteFont.mono, {pixelSize: 9})
                wrapMode: Text.WrapAnywhere
                color: tone === 1 ? Latte.success : tone === 2 ? Latte.destructive : Latte.mutedForeground
            }
        }
    }
}
