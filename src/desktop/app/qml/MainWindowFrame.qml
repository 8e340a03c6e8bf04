import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Quorvane.Desktop

// What the hidden title bar would give: a drag strip along the top (press
// moves the window, a double click maximises or restores it), resize edges
// and the window buttons. Laid over the whole window (anchors.fill), it only
// takes input on its strip and its edges. Without a tray icon the strip also
// offers the tray's panel, so pairing and Quit stay reachable.
Item {
    id: frame

    /// The window acted on: anything with startSystemMove(),
    /// startSystemResize(edges), showMinimized(), showMaximized(),
    /// showNormal(), close() and visibility (the window, or a test's stand-in).
    required property var target
    property bool trayAvailable: Shell.trayAvailable
    readonly property bool maximized: target !== null && target.visibility === Window.Maximized
    readonly property int edge: 6
    readonly property alias panelOpen: panelPopup.visible

    function toggleMaximized() {
        if (frame.maximized) frame.target.showNormal()
        else frame.target.showMaximized()
    }

    objectName: "windowFrame"

    Item {
        id: strip
        objectName: "frameDragStrip"
        anchors.left: parent.left
        anchors.right: parent.right
        height: LatteMetrics.titleBarHeight

        MouseArea {
            objectName: "frameDragArea"
            anchors.fill: parent
            onPressed: frame.target.startSystemMove()
            onDoubleClicked: frame.toggleMaximized()
        }

        Row {
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6

            LatteButton {
                id: panelButton
                objectName: "panelButton"
                visible: !frame.trayAvailable
                anchors.verticalCenter: parent.verticalCenter
                variant: LatteButton.Ghost
                size: LatteButton.Icon
                topPadding: 4
                bottomPadding: 4
                iconName: "cup.and.saucer.fill"
                iconSize: 12
                tooltip: "Quorvane"
                onClicked: panelPopup.visible ? panelPopup.close() : panelPopup.open()

                Popup {
                    id: panelPopup
                    objectName: "panelPopup"
                    y: panelButton.height + 4
                    x: panelButton.width - width
                    padding: 1
                    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                    background: Item {
                        LatteShadow { anchors.fill: parent; cornerRadius: 10 }
                        Rectangle {
                            anchors.fill: parent
                            radius: 10
                            color: Latte.background
                            border.width: 1
                            border.color: Latte.border
                        }
                    }
                    contentItem: MenuBarPanel {
                        onActionTaken: panelPopup.close()
                    }
                }
            }
            WindowButtons {
                anchors.verticalCenter: parent.verticalCenter
                maximized: frame.maximized
                onMinimizeClicked: frame.target.showMinimized()
                onMaximizeClicked: frame.toggleMaximized()
                onCloseClicked: frame.target.close()
            }
        }
    }

    // Resize edges and corners (none while maximised).
    component Edge: MouseArea {
        property int edges: 0
        enabled: !frame.maximized
        onPressed: frame.target.startSystemResize(edges)
    }
    Edge {
        objectName: "edgeLeft"; edges: Shell.LeftEdge; cursorShape: Shell.HorizontalResizeCursor
        x: 0; y: frame.edge; width: frame.edge; height: frame.height - 2 * frame.edge
    }
    Edge {
        objectName: "edgeRight"; edges: Shell.RightEdge; cursorShape: Shell.HorizontalResizeCursor
        x: frame.width - frame.edge; y: frame.edge; width: frame.edge; height: frame.height - 2 * frame.edge
    }
    Edge {
        objectName: "edgeTop"; edges: Shell.TopEdge; cursorShape: Shell.VerticalResizeCursor
        x: frame.edge; y: 0; width: frame.width - 2 * frame.edge; height: frame.edge / 2
    }
    Edge {
        objectName: "edgeBottom"; edges: Shell.BottomEdge; cursorShape: Shell.VerticalResizeCursor
        x: frame.edge; y: frame.height - frame.edge; width: frame.width - 2 * frame.edge; height: frame.edge
    }
    Edge {
        objectName: "edgeTopLeft"; edges: Shell.TopEdge | Shell.LeftEdge; cursorShape: Shell.DiagonalResizeCursor
        x: 0; y: 0; width: frame.edge; height: frame.edge
    }
    Edge {
        objectName: "edgeTopRight"; edges: Shell.TopEdge | Shell.RightEdge; cursorShape: Shell.AntiDiagonalResizeCursor
        x: frame.width - frame.edge; y: 0; width: frame.edge; height: frame.edge
    }
    Edge {
        objectName: "edgeBottomLeft"; edges: Shell.BottomEdge | Shell.LeftEdge; cursorShape: Shell.AntiDiagonalResizeCursor
        x: 0; y: frame.height - frame.edge; width: frame.edge; height: frame.edge
    }
    Edge {
        objectName: "edgeBottomRight"; edges: Shell.BottomEdge | Shell.RightEdge; cursorShape: Shell.DiagonalResizeCursor
        x: frame.width - frame.edge; y: frame.height - frame.edge; width: frame.edge; height: frame.edge
    }
}
