import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// A provider page's header: title, file badge, add button, subtitle and the
// configuration file's path (marked while the file does not exist). Each
// text keeps its width while its line has room; in a narrow page the title
// gives way first, then the badge, never the add button; the path is cut in
// its middle, never the missing-file badge.
ColumnLayout {
    id: header
    property string title: ""
    property string fileBadge: ""
    property string subtitle: ""
    property string path: ""
    property bool pathExists: true
    property string missingLabel: ""
    property string addTitle: ""
    property bool disabled: false
    signal add()

    Layout.fillWidth: true
    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        // The title and the file badge take what the add button leaves.
        RowTexts {
            LText {
                objectName: "headerTitle"
                TextRow.givesWay: true
                TextRow.order: 0
                TextRow.floor: 40
                text: header.title
                font: LatteFont.derived(LatteFont.sm, {weight: Font.DemiBold})
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            RowBadge { objectName: "fileBadge"; variant: LatteBadge.Muted; text: header.fileBadge }
        }
        Item { Layout.preferredWidth: 8 }
        LatteButton {
            objectName: "addButton"
            variant: LatteButton.Outline
            iconName: "plus"
            text: header.addTitle
            font: LatteFont.xs
            enabled: !header.disabled
            onClicked: header.add()
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 4
        LText {
            Layout.fillWidth: true
            text: header.subtitle
            font: LatteFont.xs
            color: Latte.mutedForeground
            wrapMode: Text.Wrap
        }
        TextRow {
            objectName: "pathLine"
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            visible: header.path !== ""
            spacing: 6
            clip: true
            Icon {
                name: "doc.text"
                size: 10
                color: Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.8)
            }
            LSelectableLine {
                objectName: "pathText"
                TextRow.givesWay: true
                TextRow.floor: 40
                text: header.path
                font: LatteFont.monoXS
                color: Latte.mutedForeground
            }
            LatteBadge {
                objectName: "missingBadge"
                visible: !header.pathExists
                variant: LatteBadge.Warning
                text: header.missingLabel
            }
        }
    }
}
