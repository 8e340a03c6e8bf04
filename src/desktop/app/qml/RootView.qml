import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The workspace frame: the drag strip, the sidebar column and the main
// column with the error banner and the top bar. Screens fill it in later.
Item {
    id: root
    objectName: "workspace"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            objectName: "dragStrip"
            Layout.fillWidth: true
            Layout.preferredHeight: 28
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Rectangle {
                objectName: "sidebarFrame"
                Layout.preferredWidth: 260
                Layout.fillHeight: true
                color: "#e6e9ef"
            }

            ColumnLayout {
                objectName: "mainColumn"
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0

                Rectangle {
                    objectName: "errorBanner"
                    visible: DesktopAppState.hasError
                    Layout.fillWidth: true
                    Layout.preferredHeight: visible ? bannerText.implicitHeight + 12 : 0
                    color: "#1ad20f39"

                    LText {
                        id: bannerText
                        anchors.fill: parent
                        anchors.leftMargin: 14
                        anchors.rightMargin: 14
                        anchors.topMargin: 6
                        text: DesktopAppState.error
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 10
                        color: "#d20f39"
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: DesktopAppState.dismissError()
                    }
                }

                RowLayout {
                    objectName: "topBar"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 36
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    spacing: 8

                    LText {
                        objectName: "topTitle"
                        Layout.fillWidth: true
                        text: DesktopAppState.activeConvTitle !== "" ? DesktopAppState.activeConvTitle : "New Chat"
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 13
                        color: "#4c4f69"
                    }
                    LText {
                        objectName: "topAgent"
                        text: DesktopAppState.convAgentName
                        textFormat: Text.PlainText
                        font.pixelSize: 10
                        color: "#5c5f77"
                    }
                    LText {
                        objectName: "topRuntime"
                        text: DesktopAppState.runtimeState === "online" ? "Online"
                            : DesktopAppState.runtimeState === "starting" ? "Starting…" : "Offline"
                        textFormat: Text.PlainText
                        font.pixelSize: 10
                        color: "#6c6f85"
                    }
                }

                Item {
                    objectName: "chatArea"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                }
            }
        }
    }

    Component.onCompleted: DesktopAppState.syncFollowedState()
}
