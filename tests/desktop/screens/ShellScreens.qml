import QtQuick
import QtQuick.Window
import Quorvane.Desktop

// The window as the shell pieces draw it: the frame (drag strip, window
// buttons, the in-window panel button) over the sidebar, on the window's
// background. The window actions go to a stand-in that does nothing.
Rectangle {
    id: root
    width: 1080
    height: 720
    color: Latte.background

    property alias sidebar: sidebar
    property alias frame: frame

    QtObject {
        id: stand
        property int visibility: Window.Windowed
        function startSystemMove() {}
        function startSystemResize(edges) {}
        function showMinimized() {}
        function showMaximized() {}
        function showNormal() {}
        function close() {}
    }

    Sidebar {
        id: sidebar
        y: LatteMetrics.titleBarHeight
        height: parent.height - LatteMetrics.titleBarHeight
    }

    MainWindowFrame {
        id: frame
        anchors.fill: parent
        target: stand
    }
}
