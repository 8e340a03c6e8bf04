import QtQuick
import QtQuick.Window
import Quorvane.Desktop

// The strip that stands in for the hidden title bar: pressing on it moves
// the window, a double click maximises or restores it.
Rectangle {
    id: strip

    implicitHeight: LatteMetrics.titleBarHeight
    height: LatteMetrics.titleBarHeight
    color: Latte.background

    MouseArea {
        anchors.fill: parent
        onPressed: if (strip.Window.window) strip.Window.window.startSystemMove()
        onDoubleClicked: {
            const w = strip.Window.window
            if (!w) return
            if (w.visibility === Window.Maximized) w.showNormal()
            else w.showMaximized()
        }
    }
}
