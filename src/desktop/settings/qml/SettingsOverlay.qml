import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Quorvane.Desktop

// The settings overlay: a dimmed backdrop over the whole window and the
// 780 × 620 panel with the section navigation and the current section. In a
// window too small for it the panel takes the window less 16 on each side,
// below the drag strip with the window's buttons; the section scrolls.
// A click on the backdrop, Escape or the close button closes it; clicks on
// the panel stay there. The section's content is made anew each time the
// section is shown. Place it over the window's content while
// `DesktopAppState.settingsOpen` is true.
Item {
    id: overlay

    readonly property SettingsController controller: ctl

    SettingsController {
        id: ctl
        store: DesktopAppState
        i18n: I18n
        calls: BackgroundCalls
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: overlay.visible
        onActivated: ctl.close()
    }

    Rectangle {
        id: backdrop
        objectName: "settingsBackdrop"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.4)
        // Takes the hover too: the window under the backdrop shows no
        // highlight or tooltip while the panel is open.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            onClicked: ctl.close()
        }
    }

    LatteShadow {
        anchors.fill: panel
        cornerRadius: 16
        spec: Latte.shadowPanel
    }

    Rectangle {
        id: panel
        objectName: "settingsPanel"
        x: LatteMetrics.sheetRect(780, Math.min(620, 720), overlay.width, overlay.height).x
        y: LatteMetrics.sheetRect(780, Math.min(620, 720), overlay.width, overlay.height).y
        width: LatteMetrics.sheetRect(780, Math.min(620, 720), overlay.width, overlay.height).width
        height: LatteMetrics.sheetRect(780, Math.min(620, 720), overlay.width, overlay.height).height
        radius: 16
        color: Latte.background
        clip: false

        // Clicks on the panel never reach the backdrop.
        MouseArea {
            anchors.fill: parent
        }

        // Navigation.
        Rectangle {
            id: nav
            width: 144
            height: parent.height
            radius: 16
            color: Latte.card
            // Square the corners that meet the content column.
            Rectangle {
                anchors.right: parent.right
                width: 16
                height: parent.height
                color: Latte.card
            }
            Column {
                x: 8
                y: 8
                width: parent.width - 16
                spacing: 2
                Repeater {
                    model: ctl.sections
                    delegate: T.AbstractButton {
                        id: navRow
                        required property string rowKey
                        required property string label
                        required property string iconName
                        required property bool selected
                        objectName: "nav-" + rowKey
                        width: parent.width
                        implicitHeight: navContent.implicitHeight + 12
                        hoverEnabled: true
                        onClicked: ctl.selectSection(rowKey)
                        background: Rectangle {
                            radius: 6
                            color: navRow.selected ? Latte.accent : "transparent"
                            HoverHighlight { anchors.fill: parent; cornerRadius: 6 }
                        }
                        contentItem: Item {}
                        Row {
                            id: navContent
                            x: 8
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 16
                            spacing: 8
                            Item {
                                width: 14
                                height: 14
                                anchors.verticalCenter: parent.verticalCenter
                                Icon {
                                    anchors.centerIn: parent
                                    name: navRow.iconName
                                    size: 11
                                    color: Latte.mutedForeground
                                }
                            }
                            LText {
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width - 22
                                text: navRow.label
                                font: LatteFont.derived(LatteFont.xs, {weight: navRow.selected ? Font.Medium : Font.Normal})
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                        }
                    }
                }
            }
        }

        // Content column.
        Item {
            id: contentColumn
            x: nav.width
            width: parent.width - nav.width
            height: parent.height

            Item {
                id: header
                width: parent.width
                height: 48
                LText {
                    objectName: "settingsTitle"
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 32 - 28
                    text: ctl.title
                    font: LatteFont.derived(LatteFont.sm, {weight: Font.Medium})
                    elide: Text.ElideRight
                }
                T.AbstractButton {
                    objectName: "settingsClose"
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    width: 28
                    height: 28
                    hoverEnabled: true
                    onClicked: ctl.close()
                    background: HoverHighlight { cornerRadius: 6 }
                    contentItem: Item {}
                    T.ToolTip.visible: hovered
                    T.ToolTip.text: I18n.tr.t(LKey.SetClose)
                    T.ToolTip.delay: 500
                    Icon {
                        anchors.centerIn: parent
                        name: "xmark"
                        size: 13
                        color: Latte.mutedForeground
                    }
                }
            }

            ScrollView {
                id: scroll
                objectName: "settingsScroll"
                y: header.height
                width: parent.width
                height: parent.height - header.height
                contentWidth: availableWidth
                clip: true
                ScrollBar.vertical.policy: ScrollBar.AsNeeded

                Item {
                    width: scroll.availableWidth
                    implicitHeight: sectionLoader.implicitHeight + 16

                    Loader {
                        id: sectionLoader
                        objectName: "sectionLoader"
                        // Every section, the model-provider page and the
                        // environment card included, keeps to 448.
                        readonly property real blockWidth: Math.min(448, parent.width - 32)
                        x: 16 + (parent.width - 32 - blockWidth) / 2
                        width: blockWidth
                        sourceComponent: ctl.section === SettingsSection.General ? generalPage
                                       : ctl.section === SettingsSection.Machine ? machinePage
                                       : ctl.section === SettingsSection.Environment ? environmentPage
                                       : ctl.section === SettingsSection.Pairing ? pairingPage
                                       : modelsPage
                    }
                }
            }
        }

        Rectangle {
            anchors.fill: parent
            radius: 16
            color: "transparent"
            border.width: 1
            border.color: Latte.border
        }
    }

    Component { id: generalPage; GeneralSection { controller: ctl } }
    Component { id: machinePage; MachineSection { controller: ctl } }
    Component { id: pairingPage; PairingSection { controller: ctl } }
    Component { id: environmentPage; EnvironmentCard {} }
    Component { id: modelsPage; ModelProvidersPage {} }
}
