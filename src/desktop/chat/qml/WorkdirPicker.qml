import QtQuick
import QtQuick.Templates as T
import Quorvane.Desktop

// The chat's working folder as a full-width bar above the composer card:
// the folder's name and full path (or that none is set), whom a change
// affects, and a click opens the popover that browses and binds folders.
T.AbstractButton {
    id: bar
    objectName: "workdirButton"

    readonly property bool bound: DesktopAppState.composer.hasWorkdir
    readonly property string workdir: DesktopAppState.composer.workdir
    readonly property string folderName: bound ? DesktopAppState.pathLabel(workdir) : ""
    readonly property alias popover: popover

    hoverEnabled: true
    leftPadding: 12
    rightPadding: 12
    implicitHeight: 36
    onClicked: popover.visible ? popover.close() : popover.open()

    // The row's widths, in the order the texts give up room in a narrow bar:
    // first the space between them, then the hint (down to its first
    // letters and "…"), then the second text of the folder or of "not set"
    // (the full path, which goes when only "…" would be left), then the
    // first (the folder's name, or "No working directory", cut at its tail).
    readonly property real gap: 8
    readonly property real iconsAndGaps: 12 + 9 + 4 * gap
    // Measured apart from the texts, whose widths these decide.
    // (A text's own implicit width follows the width given to it.) The
    // pixel more keeps a text that fits from reading as cut.
    function want(metrics) {
        return Math.ceil(Math.max(metrics.advanceWidth, metrics.boundingRect.width)) + 1
    }
    readonly property real firstWant: bound ? (folderName !== "" ? want(nameWant) : 0)
                                            : want(unsetWant)
    readonly property real secondWant: bound ? want(pathWant) : want(unsetHintWant)
    readonly property real hintWant: want(hintMeasure)
    TextMetrics { id: nameWant; font: nameText.font; text: nameText.text }
    TextMetrics { id: pathWant; font: pathText.font; text: pathText.text }
    TextMetrics { id: unsetWant; font: unsetText.font; text: unsetText.text }
    TextMetrics { id: unsetHintWant; font: unsetHint.font; text: unsetHint.text }
    TextMetrics { id: hintMeasure; font: hintText.font; text: hintText.text }
    readonly property real room: Math.max(0, availableWidth - iconsAndGaps)
    readonly property real mainWant: firstWant + (firstWant > 0 && secondWant > 0 ? 6 : 0) + secondWant
    readonly property real hintLeast: Math.min(hintWant, 56)
    readonly property real firstLeast: Math.min(firstWant, 64)
    readonly property real hintWidth: mainWant + hintWant <= room ? hintWant
        : Math.max(Math.min(hintLeast, Math.max(0, room - firstLeast)), room - mainWant)
    readonly property real mainWidth: Math.min(mainWant, Math.max(0, room - hintWidth))
    readonly property real secondWidth: {
        const left = mainWidth - firstWant - (firstWant > 0 ? 6 : 0)
        return left >= Math.min(secondWant, 24) ? Math.min(secondWant, left) : 0
    }
    readonly property real firstWidth: Math.min(firstWant, Math.max(0, mainWidth - (secondWidth > 0 && firstWant > 0
                                                                                   ? secondWidth + 6 : secondWidth)))
    readonly property real mainUsed: firstWidth + (secondWidth > 0 && firstWidth > 0 ? 6 : 0) + secondWidth
    // What the path left over goes back to the hint.
    readonly property real hintShown: Math.min(hintWant, Math.max(0, room - mainUsed))

    contentItem: Item {
        implicitHeight: 36
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: bar.gap

            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "folder"
                size: 12
                color: Latte.primary
                opacity: 0.8
            }
            Row {
                objectName: "workdirFolder"
                anchors.verticalCenter: parent.verticalCenter
                visible: bar.bound
                width: bar.mainUsed
                spacing: 6
                LText {
                    id: nameText
                    objectName: "workdirLabel"
                    visible: bar.folderName !== ""
                    width: bar.firstWidth
                    text: bar.folderName
                    font: LatteFont.derived(LatteFont.xs, {weight: Font.Medium})
                    color: Latte.foreground
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                LText {
                    id: pathText
                    objectName: "workdirPath"
                    visible: bar.secondWidth > 0
                    width: bar.secondWidth
                    text: bar.workdir
                    font: LatteFont.xs
                    color: Latte.mutedForeground
                    maximumLineCount: 1
                    elide: Text.ElideLeft
                }
            }
            Row {
                objectName: "workdirUnset"
                anchors.verticalCenter: parent.verticalCenter
                visible: !bar.bound
                width: bar.mainUsed
                spacing: 6
                LText {
                    id: unsetText
                    objectName: "workdirUnsetText"
                    width: bar.firstWidth
                    text: I18n.tr.t(LKey.WdUnset)
                    font: LatteFont.xs
                    color: Latte.mutedForeground
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                LText {
                    id: unsetHint
                    objectName: "workdirUnsetHint"
                    visible: bar.secondWidth > 0
                    width: bar.secondWidth
                    text: I18n.tr.t(LKey.WdUnsetHint)
                    font: LatteFont.xs
                    color: Latte.mutedForeground
                    opacity: 0.7
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
            }
            // The flexible space between the folder and the hint.
            Item {
                width: Math.max(0, bar.room - bar.mainUsed - bar.hintShown)
                height: 1
            }
            LText {
                id: hintText
                objectName: "workdirHint"
                anchors.verticalCenter: parent.verticalCenter
                width: bar.hintShown
                text: DesktopAppState.activeConv.hasId ? I18n.tr.t(LKey.WdHintBound) : I18n.tr.t(LKey.WdHintNew)
                font: LatteFont.font10
                color: Latte.mutedForeground
                opacity: 0.7
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            Icon {
                objectName: "workdirChevron"
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron.down"
                size: 9
                color: Latte.mutedForeground
                opacity: 0.6
                rotation: popover.visible ? 180 : 0
            }
        }
    }

    background: Rectangle {
        objectName: "workdirBarFace"
        radius: 12
        color: Latte.background
        border.width: 1
        border.color: bar.hovered ? Qt.rgba(Latte.primary.r, Latte.primary.g, Latte.primary.b, 0.4)
                                  : Latte.inputBorder
    }

    T.ToolTip.visible: hovered && !popover.visible
    T.ToolTip.text: bound ? workdir : I18n.tr.t(LKey.WdTitleUnset)
    T.ToolTip.delay: 500

    // Hangs from the bar and the padding below it, centred on the bar; opens
    // above the bar when the window has no room below (the usual case, with
    // the composer at the window's bottom). Never taller than the room on
    // its side: its listing scrolls instead.
    WorkdirPopover {
        id: popover
        property bool below: true
        property real room: implicitHeight
        function place() {
            const top = bar.mapToItem(null, 0, 0).y
            below = LatteMetrics.popoverBelow(top, bar.height + 8, implicitHeight, bar.Window.height, 4)
            room = LatteMetrics.popoverRoom(top, bar.height + 8, bar.Window.height, 4, below)
        }
        x: (bar.width - width) / 2
        y: below ? bar.height + 8 + 4 : -height - 4
        height: Math.min(implicitHeight, room)
        onAboutToShow: place()
        onImplicitHeightChanged: if (visible) place()

        Connections {
            target: bar.Window.window
            enabled: popover.visible
            function onHeightChanged() { popover.place() }
        }
    }
}
