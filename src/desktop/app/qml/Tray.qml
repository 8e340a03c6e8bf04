import QtQuick
import Qt.labs.platform as Platform
import Quorvane.Desktop

// The tray icon. Its menu carries the panel's rows and actions, bound to the
// same values as MenuBarPanel; a left click shows the main window. Whether
// the platform shows it at all is handed to the Shell, which then decides
// what closing the window does.
Platform.SystemTrayIcon {
    id: tray

    readonly property string runtimeState: DesktopAppState.status.runtimeState

    // The icon is given once the tray icon is complete (an icon given while
    // it is being created is never loaded), and the entry is shown only then,
    // so it never appears without its picture.
    visible: false
    tooltip: "Quorvane"

    onActivated: (reason) => {
        if (reason === Platform.SystemTrayIcon.Trigger) Shell.showMainWindow()
    }
    // The platform tells once whether it can show a tray icon.
    Component.onCompleted: {
        Shell.trayAvailable = tray.available
        tray.icon.source = Shell.trayIconSource
        tray.visible = true
    }

    menu: Platform.Menu {
        Platform.MenuItem {
            enabled: false
            text: "Quorvane — " + I18n.tr.t(Shell.runtimeHeaderKey(tray.runtimeState))
        }
        Platform.MenuSeparator {}
        Platform.MenuItem {
            enabled: false
            text: I18n.tr.t(LKey.LabelValue, {label: I18n.tr.t(LKey.SetDeviceName),
                                               value: Shell.panelValue(DesktopCore.deviceName)})
        }
        Platform.MenuItem {
            enabled: false
            visible: DesktopCore.lanIP !== ""
            text: I18n.tr.t(LKey.LabelValue, {label: I18n.tr.t(LKey.SetLanAddr), value: DesktopCore.lanIP})
        }
        Platform.MenuItem {
            enabled: false
            visible: DesktopCore.httpPort > 0
            text: I18n.tr.t(LKey.LabelValue, {label: "Port", value: String(DesktopCore.httpPort)})
        }
        Platform.MenuItem {
            enabled: false
            text: I18n.tr.t(LKey.LabelValue, {label: I18n.tr.t(LKey.SetService),
                                               value: I18n.tr.t(Shell.runtimeStateKey(tray.runtimeState))})
        }
        // Another process owns the data folder and runs the service.
        Platform.MenuItem {
            objectName: "serviceNote"
            enabled: false
            visible: DesktopCore.serviceNote !== ""
            text: I18n.tr.t(Shell.serviceNoteKey(DesktopCore.serviceOwnerPid), {pid: DesktopCore.serviceOwnerPid})
        }
        Platform.MenuSeparator {}
        Platform.MenuItem {
            text: I18n.tr.t(LKey.SetShowCode)
            onTriggered: Shell.showPairing()
        }
        Platform.MenuItem {
            text: I18n.tr.t(LKey.TopNewChat)
            onTriggered: Shell.showMainWindow()
        }
        Platform.MenuSeparator {}
        Platform.MenuItem {
            text: "Quit Quorvane"
            onTriggered: Shell.quit()
        }
    }
}
