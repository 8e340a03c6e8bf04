import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The window's content: the start-up screen until the store's first load is
// in, then the workspace: the drag strip, the sidebar and the main column
// (error banner, top bar, setup reminder, chat, terminal dock), with the
// settings overlay and the setup wizard over all of it.
Item {
    id: root
    objectName: "rootView"

    Rectangle {
        anchors.fill: parent
        color: Latte.background
    }

    Loader {
        anchors.fill: parent
        sourceComponent: DesktopAppState.loading ? loadingScreen : workspace
    }

    Component {
        id: loadingScreen
        LoadingScreen {}
    }

    Component {
        id: workspace

        Item {
            objectName: "workspace"

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                WindowDragStrip {
                    objectName: "dragStrip"
                    Layout.fillWidth: true
                }

                RowLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    spacing: 0

                    // The conversation sidebar (it sets its own width).
                    Item {
                        id: sidebarSlot
                        objectName: "sidebarSlot"
                        Layout.fillHeight: true
                        Layout.preferredWidth: childrenRect.width

                        Sidebar {
                            height: parent.height
                        }
                    }

                    MainColumn {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                    }
                }
            }

            // Over the whole workspace, drag strip included.
            Item {
                objectName: "overlays"
                anchors.fill: parent

                // The setup wizard, shown while DesktopAppState.setupWizardOpen
                // and the settings are closed; it stays loaded under the
                // settings so its step survives them.
                Item {
                    objectName: "setupWizardSlot"
                    anchors.fill: parent
                    visible: DesktopAppState.setupWizardOpen && !DesktopAppState.settingsOpen

                    SetupWizard {
                        anchors.fill: parent
                    }
                }
                // The settings overlay, built afresh each time it opens.
                Item {
                    objectName: "settingsSlot"
                    anchors.fill: parent
                    visible: DesktopAppState.settingsOpen

                    Loader {
                        anchors.fill: parent
                        active: DesktopAppState.settingsOpen
                        sourceComponent: SettingsOverlay {}
                    }
                }
            }
        }
    }

    component MainColumn: ColumnLayout {
        objectName: "mainColumn"
        spacing: 0

        Rectangle {
            objectName: "errorBanner"
            visible: DesktopAppState.hasError
            Layout.fillWidth: true
            implicitHeight: bannerText.implicitHeight + 12
            color: Qt.rgba(Latte.destructive.r, Latte.destructive.g, Latte.destructive.b, 0.1)

            LText {
                id: bannerText
                objectName: "errorBannerText"
                x: 14
                y: 6
                width: parent.width - 28
                text: DesktopAppState.error
                wrapMode: Text.Wrap
                font: LatteFont.font10
                color: Latte.destructive
            }
            LatteDivider {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                opacity: 0.35
            }
            TapHandler {
                onTapped: DesktopAppState.dismissError()
            }
        }

        RowLayout {
            objectName: "topBar"
            Layout.fillWidth: true
            Layout.preferredHeight: LatteMetrics.headerHeight
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 8

            // The title takes its own width and gives way alone when the bar
            // is narrow; the agent capsule follows it directly.
            LText {
                objectName: "topTitle"
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                Layout.minimumWidth: 0
                text: DesktopAppState.activeConv.title !== "" ? DesktopAppState.activeConv.title
                                                             : I18n.tr.t(LKey.TopNewChat)
                elide: Text.ElideRight
                maximumLineCount: 1
                font: LatteFont.derived(LatteFont.sm, {weight: Font.Medium})
                color: Latte.foreground
            }
            Rectangle {
                objectName: "topAgentCapsule"
                implicitWidth: agentText.implicitWidth + 16
                implicitHeight: agentText.implicitHeight + 4
                radius: height / 2
                color: Latte.secondary
                LText {
                    id: agentText
                    objectName: "topAgent"
                    anchors.centerIn: parent
                    text: DesktopAppState.composer.agentName
                    font: LatteFont.font10
                    color: Qt.rgba(Latte.secondaryForeground.r, Latte.secondaryForeground.g,
                                   Latte.secondaryForeground.b, 0.8)
                }
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 0 }
            RowLayout {
                spacing: 6
                RuntimeDot {
                    runtimeState: DesktopAppState.status.runtimeState
                    size: 6
                }
                LText {
                    objectName: "topRuntime"
                    text: DesktopAppState.status.runtimeState === "online" ? I18n.tr.t(LKey.TopOnline)
                        : DesktopAppState.status.runtimeState === "starting" ? I18n.tr.t(LKey.TopStarting)
                        : I18n.tr.t(LKey.TopOffline)
                    font: LatteFont.font10
                    color: Latte.mutedForeground
                }
            }
        }

        Rectangle {
            objectName: "setupReminder"
            visible: !DesktopAppState.setupCompleted && !DesktopAppState.setupWizardOpen
            Layout.fillWidth: true
            implicitHeight: reminderRow.implicitHeight + 10
            color: Qt.rgba(Latte.warning.r, Latte.warning.g, Latte.warning.b, 0.07)

            RowLayout {
                id: reminderRow
                x: 16
                y: 5
                width: parent.width - 32
                spacing: 8
                Icon {
                    name: "wand.and.stars"
                    size: 11
                    color: Latte.warning
                }
                LText {
                    text: I18n.tr.t(LKey.SwBannerIncomplete)
                    font: LatteFont.font10
                    color: Latte.mutedForeground
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                LatteButton {
                    objectName: "completeSetupButton"
                    variant: LatteButton.Outline
                    text: I18n.tr.t(LKey.SwBannerComplete)
                    font: LatteFont.font10
                    onClicked: DesktopAppState.setupWizardOpen = true
                }
            }
            LatteDivider {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                opacity: 0.3
            }
        }

        ChatView {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        // The terminal dock, shown while DesktopAppState.dockOpen.
        Item {
            objectName: "terminalDockSlot"
            visible: DesktopAppState.dockOpen
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? childrenRect.height : 0

            Loader {
                width: parent.width
                active: DesktopAppState.dockOpen
                sourceComponent: TerminalDock {}
            }
        }

        Component.onCompleted: DesktopAppState.syncFollowedState()
    }

    Component.onCompleted: DesktopAppState.start()
}
