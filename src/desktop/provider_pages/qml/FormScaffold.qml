import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvane.Desktop

// The edit sheet, 560 by 620 unless its sheet gives it less: title,
// scrolling fields, the store's message for a refused save, and a bar with
// the form's message, Cancel and Save. Neither button has a keyboard
// shortcut.
Rectangle {
    id: scaffold
    property string title: ""
    property string cancelTitle: I18n.tr.t(LKey.MpCancel)
    property string saveTitle: I18n.tr.t(LKey.MpSave)
    property string error: ""
    /// The store's message for a save it refused, shown above the buttons.
    property string saveError: ""
    property bool busy: false
    default property alias content: fields.data
    signal cancel()
    signal save()

    implicitWidth: 560
    implicitHeight: 620
    color: Latte.background

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        LText {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 14
            Layout.bottomMargin: 14
            text: scaffold.title
            font: LatteFont.derived(LatteFont.sm, {weight: Font.DemiBold})
        }
        LatteDivider { Layout.fillWidth: true }
        ScrollView {
            id: scroll
            objectName: "formScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            contentHeight: body.implicitHeight
            clip: true
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            // One content item: the fields with a margin of 16 on every side.
            Item {
                id: body
                width: scroll.availableWidth
                implicitHeight: fields.implicitHeight + 32
                ColumnLayout {
                    id: fields
                    x: 16
                    y: 16
                    width: body.width - 32
                    spacing: 16
                }
            }
        }
        LatteDivider { Layout.fillWidth: true }
        CliError {
            objectName: "saveError"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            message: scaffold.saveError
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            spacing: 10
            CliError { objectName: "formError"; message: scaffold.error; Layout.fillWidth: true }
            Item { Layout.fillWidth: scaffold.error === "" }
            LatteButton {
                objectName: "cancelButton"
                variant: LatteButton.Outline
                text: scaffold.cancelTitle
                font: LatteFont.xs
                onClicked: scaffold.cancel()
            }
            LatteButton {
                objectName: "saveButton"
                variant: LatteButton.Primary
                text: scaffold.saveTitle
                font: LatteFont.xs
                enabled: !scaffold.busy
                onClicked: scaffold.save()
            }
        }
    }
}
