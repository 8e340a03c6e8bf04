import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Quorvane.Desktop

// The tray's panel: the product with the service state, this computer's
// device name, LAN address, port and service state, then show pairing code,
// open the window and quit. The tray menu carries the same rows and actions;
// without a tray the drag strip opens this panel inside the window.
Rectangle {
    id: panel

    /// An action ran (the popup holding the panel closes).
    signal actionTaken()

    readonly property string runtimeState: DesktopAppState.status.runtimeState

    objectName: "menuBarPanel"
    implicitWidth: 260
    implicitHeight: column.implicitHeight + 20
    color: Latte.background
    radius: 10

    component InfoRow: RowLayout {
        id: info
        property string label: ""
        property string value: ""
        readonly property string shown: Shell.panelValue(value)
        Layout.fillWidth: true
        spacing: 8
        LText {
            Layout.preferredWidth: 72
            text: info.label
            font: LatteFont.font10
            color: Latte.mutedForeground
            elide: Text.ElideRight
        }
        // Selectable, and cut in its middle when it does not fit.
        LSelectableLine {
            objectName: "infoValue"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.preferredWidth: 0
            text: info.shown
            font: LatteFont.font10
        }
    }

    component PanelAction: T.AbstractButton {
        id: action
        property string iconName: ""
        Layout.fillWidth: true
        implicitHeight: 26
        leftPadding: 8
        rightPadding: 8
        hoverEnabled: true
        contentItem: RowLayout {
            spacing: 6
            Icon { name: action.iconName; size: 11; color: Latte.foreground }
            LText {
                Layout.fillWidth: true
                text: action.text
                font: LatteFont.xs
                elide: Text.ElideRight
            }
        }
        background: HoverHighlight { cornerRadius: 6 }
    }

    ColumnLayout {
        id: column
        x: 10
        y: 10
        width: parent.width - 20
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            LText {
                text: "Quorvane"
                font: LatteFont.derived(LatteFont.sm, {weight: Font.DemiBold})
            }
            Item { Layout.fillWidth: true }
            Row {
                spacing: 4
                RuntimeDot {
                    anchors.verticalCenter: parent.verticalCenter
                    runtimeState: panel.runtimeState
                    size: 6
                }
                RuntimeLabel {
                    objectName: "panelRuntime"
                    runtimeState: panel.runtimeState
                    text: I18n.tr.t(Shell.runtimeHeaderKey(panel.runtimeState))
                    font: LatteFont.font9
                }
            }
        }

        LatteDivider { Layout.fillWidth: true }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            InfoRow {
                objectName: "deviceRow"
                label: I18n.tr.t(LKey.SetDeviceName)
                value: DesktopCore.deviceName
            }
            InfoRow {
                objectName: "lanRow"
                visible: DesktopCore.lanIP !== ""
                label: I18n.tr.t(LKey.SetLanAddr)
                value: DesktopCore.lanIP
            }
            InfoRow {
                objectName: "portRow"
                visible: DesktopCore.httpPort > 0
                label: "Port"
                value: String(DesktopCore.httpPort)
            }
            InfoRow {
                objectName: "serviceRow"
                label: I18n.tr.t(LKey.SetService)
                value: I18n.tr.t(Shell.runtimeStateKey(panel.runtimeState))
            }
            // Another process owns the data folder and runs the service.
            LText {
                objectName: "serviceNote"
                visible: DesktopCore.serviceNote !== ""
                Layout.fillWidth: true
                text: I18n.tr.t(Shell.serviceNoteKey(DesktopCore.serviceOwnerPid), {pid: DesktopCore.serviceOwnerPid})
                wrapMode: Text.Wrap
                font: LatteFont.font9
                color: Latte.destructive
            }
        }

        LatteDivider { Layout.fillWidth: true }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            PanelAction {
                objectName: "showCodeAction"
                iconName: "qrcode"
                text: I18n.tr.t(LKey.SetShowCode)
                onClicked: { Shell.showPairing(); panel.actionTaken() }
            }
            PanelAction {
                objectName: "openWindowAction"
                iconName: "macwindow"
                text: I18n.tr.t(LKey.TopNewChat)
                onClicked: { Shell.showMainWindow(); panel.actionTaken() }
            }
        }

        LatteDivider { Layout.fillWidth: true }

        PanelAction {
            objectName: "quitAction"
            iconName: "power"
            text: "Quit Quorvane"
            onClicked: { panel.actionTaken(); Shell.quit() }
        }
    }
}
