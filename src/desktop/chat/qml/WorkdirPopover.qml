import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Quorvane.Desktop

// The working-folder popover, placed by the bar that opens it: the chat's
// folder and its clear button, the home and drive chips (browse), recent
// folders and a typed path (bind), and the folder listing (a name browses,
// its check mark binds). Binding or clearing closes it.
Popup {
    id: picker
    objectName: "workdirPicker"

    readonly property alias controller: ctl
    readonly property bool bound: DesktopAppState.composer.hasWorkdir
    readonly property string workdir: DesktopAppState.composer.workdir

    width: 420
    padding: 6
    margins: 8
    focus: true  // Escape closes it
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
    onOpened: ctl.opened()

    WorkdirPickerController {
        id: ctl
        backend: DesktopBackend
        calls: BackgroundCalls
        store: DesktopAppState
        onPicked: picker.close()
    }

    background: Rectangle {
        radius: 10
        color: Latte.popover
        border.width: 1
        border.color: Latte.border
    }

    component Chip: T.AbstractButton {
        id: chip
        property string iconName: ""
        property string label: ""
        property string help: ""
        property bool selected: false
        hoverEnabled: true
        leftPadding: 8
        rightPadding: 8
        implicitHeight: 28
        implicitWidth: chipIcon.width + chipRow.spacing + chipLabel.implicitWidth + leftPadding + rightPadding
        // A chip never reaches past its row: a long label is cut at its end.
        width: parent ? Math.min(implicitWidth, parent.width) : implicitWidth
        contentItem: Item {
            Row {
                id: chipRow
                anchors.verticalCenter: parent.verticalCenter
                spacing: 5
                Icon {
                    id: chipIcon
                    anchors.verticalCenter: parent.verticalCenter
                    name: chip.iconName
                    size: 10
                    color: chip.selected ? Latte.foreground : Latte.mutedForeground
                }
                LText {
                    id: chipLabel
                    objectName: "chipLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, Math.min(implicitWidth, chip.availableWidth - chipIcon.width - chipRow.spacing))
                    text: chip.label
                    font: LatteFont.xs
                    color: chip.selected ? Latte.foreground : Latte.mutedForeground
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }
        background: Rectangle {
            radius: 8
            color: chip.selected || chip.hovered ? Latte.accent : "transparent"
        }
        T.ToolTip.visible: hovered && help !== ""
        T.ToolTip.text: help
        T.ToolTip.delay: 500
    }

    component IconButton: T.AbstractButton {
        id: iconButton
        property string iconName: ""
        property real side: 24
        property real cornerRadius: 6
        property string help: ""
        property color tint: Latte.mutedForeground
        hoverEnabled: true
        implicitWidth: side
        implicitHeight: side
        opacity: enabled ? 1 : 0.4
        contentItem: Item {
            Icon {
                anchors.centerIn: parent
                name: iconButton.iconName
                size: 11
                color: iconButton.tint
            }
        }
        background: Rectangle {
            radius: iconButton.cornerRadius
            color: iconButton.hovered && iconButton.enabled ? Latte.accent : "transparent"
        }
        T.ToolTip.visible: hovered && help !== ""
        T.ToolTip.text: help
        T.ToolTip.delay: 500
    }

    component Divider: Item {
        Layout.fillWidth: true
        implicitHeight: 9
        LatteDivider { anchors.verticalCenter: parent.verticalCenter; width: parent.width }
    }

    contentItem: ColumnLayout {
        spacing: 0

        // Header: the chat's folder and Clear.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            spacing: 8
            LText {
                objectName: "workdirCurrent"
                Layout.fillWidth: true
                text: picker.bound ? I18n.tr.t(LKey.WdCurrent, {path: picker.workdir})
                                   : I18n.tr.t(LKey.WdCurrentUnset)
                font: LatteFont.font10
                color: Latte.mutedForeground
                maximumLineCount: 1
                elide: Text.ElideMiddle
            }
            T.AbstractButton {
                id: clearButton
                objectName: "workdirClear"
                visible: picker.bound
                hoverEnabled: true
                leftPadding: 6
                rightPadding: 6
                implicitHeight: 20
                implicitWidth: clearRow.implicitWidth + leftPadding + rightPadding
                onClicked: ctl.clear()
                contentItem: Item {
                    Row {
                        id: clearRow
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4
                        Icon { anchors.verticalCenter: parent.verticalCenter; name: "xmark"; size: 9; color: Latte.mutedForeground }
                        LText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: I18n.tr.t(LKey.WdClear)
                            font: LatteFont.font10
                            color: Latte.mutedForeground
                        }
                    }
                }
                background: Rectangle { radius: 6; color: clearButton.hovered ? Latte.accent : "transparent" }
                T.ToolTip.visible: hovered
                T.ToolTip.text: I18n.tr.t(LKey.WdClearTitle)
                T.ToolTip.delay: 500
            }
        }
        Divider {}

        // Home and drives: these browse, they never bind.
        Flow {
            objectName: "workdirRoots"
            Layout.fillWidth: true
            Layout.leftMargin: 6
            Layout.rightMargin: 6
            Layout.bottomMargin: 4
            spacing: 4
            Chip {
                objectName: "homeChip"
                visible: ctl.hasRoots
                iconName: "house"
                label: I18n.tr.t(LKey.WdHome)
                help: ctl.homeDir
                onClicked: ctl.enter(ctl.homeDir)
            }
            Repeater {
                model: ctl.drives
                delegate: Chip {
                    required property string modelData
                    objectName: "drive-" + modelData
                    iconName: "internaldrive"
                    label: modelData
                    help: modelData
                    onClicked: ctl.enter(modelData)
                }
            }
        }
        Divider {}

        // Recent folders bind at once.
        ColumnLayout {
            Layout.fillWidth: true
            visible: ctl.recentDirs.length > 0
            spacing: 0
            LText {
                Layout.leftMargin: 10
                Layout.rightMargin: 10
                Layout.bottomMargin: 4
                text: I18n.tr.t(LKey.WdRecent)
                font: LatteFont.font10
                color: Latte.mutedForeground
                opacity: 0.7
            }
            Flow {
                Layout.fillWidth: true
                Layout.leftMargin: 6
                Layout.rightMargin: 6
                Layout.bottomMargin: 4
                spacing: 4
                Repeater {
                    model: ctl.recentDirs
                    delegate: Chip {
                        required property string modelData
                        objectName: "recent-" + modelData
                        iconName: "folder"
                        label: ctl.pathLabel(modelData)
                        help: modelData
                        selected: picker.bound && picker.workdir === modelData
                        onClicked: ctl.pick(modelData)
                    }
                }
            }
            Divider {}
        }

        // A typed path binds as typed (trimmed).
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 6
            Layout.rightMargin: 6
            Layout.bottomMargin: 4
            spacing: 6
            TextField {
                id: manual
                objectName: "manualPath"
                Layout.fillWidth: true
                implicitHeight: 28
                leftPadding: 8
                rightPadding: 8
                font: LatteFont.xs
                color: Latte.foreground
                placeholderText: I18n.tr.t(LKey.WdManualPlaceholder)
                placeholderTextColor: Latte.mutedForeground
                text: ctl.manualPath
                onTextEdited: ctl.manualPath = text
                onAccepted: ctl.commitManual()
                background: Rectangle {
                    radius: 8
                    color: Latte.background
                    border.width: 1
                    border.color: Latte.inputBorder
                }
            }
            IconButton {
                objectName: "bindManual"
                iconName: "checkmark"
                side: 28
                cornerRadius: 8
                help: I18n.tr.t(LKey.WdBindManual)
                enabled: ctl.canCommitManual
                onClicked: ctl.commitManual()
            }
        }

        // The listed folder and the way up.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            spacing: 6
            IconButton {
                objectName: "upButton"
                iconName: "arrow.up"
                side: 24
                help: I18n.tr.t(LKey.WdParent)
                enabled: ctl.canGoUp
                onClicked: ctl.goUp()
            }
            LText {
                objectName: "listingPath"
                Layout.fillWidth: true
                text: ctl.hasListing ? ctl.listingPath : "\u2026"
                font: LatteFont.font10
                color: Latte.mutedForeground
                maximumLineCount: 1
                elide: Text.ElideLeft
            }
        }

        // The listing, its error, or why it is empty. When the window leaves
        // the popover less than its natural height, the listing gives up the
        // difference (down to one row) and scrolls, so the rest, the footer
        // included, stays in view.
        Item {
            objectName: "listingArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: Math.min(224, dirList.visible ? dirList.contentHeight : note.implicitHeight)
            Layout.minimumHeight: dirList.visible ? Math.min(28, Layout.preferredHeight) : Layout.preferredHeight
            LText {
                id: note
                objectName: "listingNote"
                visible: !dirList.visible
                width: parent.width
                leftPadding: 10
                rightPadding: 10
                topPadding: 8
                bottomPadding: 8
                text: ctl.hasBrowseError ? ctl.browseError
                    : ctl.busy ? I18n.tr.t(LKey.WdLoading) : I18n.tr.t(LKey.WdNoSubdirs)
                font: LatteFont.font10
                color: ctl.hasBrowseError ? Latte.warning : Latte.mutedForeground
                wrapMode: Text.Wrap
            }
            ListView {
                id: dirList
                objectName: "dirList"
                anchors.fill: parent
                visible: !ctl.hasBrowseError && count > 0
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: ctl.dirs
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: Item {
                    id: row
                    required property string name
                    required property string absolutePath
                    readonly property bool chosen: picker.bound && picker.workdir === absolutePath
                    width: ListView.view.width
                    implicitHeight: 28
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        anchors.topMargin: 2
                        anchors.bottomMargin: 2
                        spacing: 8
                        T.AbstractButton {
                            objectName: "enter-" + row.name
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            hoverEnabled: true
                            onClicked: ctl.enter(row.absolutePath)
                            contentItem: RowLayout {
                                spacing: 8
                                Icon { name: "folder"; size: 12; color: Latte.primary; opacity: 0.7 }
                                LText {
                                    Layout.fillWidth: true
                                    text: row.name
                                    font: LatteFont.xs
                                    maximumLineCount: 1
                                    elide: Text.ElideRight
                                }
                            }
                            T.ToolTip.visible: hovered
                            T.ToolTip.text: row.absolutePath
                            T.ToolTip.delay: 500
                        }
                        IconButton {
                            objectName: "pick-" + row.name
                            iconName: "checkmark"
                            side: 24
                            tint: row.chosen ? Latte.primary
                                : Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.5)
                            help: I18n.tr.t(LKey.WdPickTitle, {path: row.absolutePath})
                            onClicked: ctl.pick(row.absolutePath)
                        }
                    }
                }
            }
        }
        Divider {}

        LText {
            objectName: "workdirFooter"
            Layout.fillWidth: true
            leftPadding: 10
            rightPadding: 10
            topPadding: 6
            bottomPadding: 6
            text: I18n.tr.t(LKey.WdFooter)
            font: LatteFont.font10
            color: Latte.mutedForeground
            opacity: 0.7
            wrapMode: Text.Wrap
        }
    }
}
