import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvane.Desktop

// The vendor preset menu: hidden while the catalog is empty; otherwise a
// caption and a button whose menu lists the presets under category headers.
ColumnLayout {
    id: select
    required property ProviderFormCore form
    visible: select.form.presets.count > 0
    Layout.fillWidth: true
    spacing: 5

    LText {
        text: I18n.tr.t(LKey.MpVendor)
        font: LatteFont.derived(LatteFont.xs, {weight: Font.Medium})
        color: Qt.rgba(Latte.foreground.r, Latte.foreground.g, Latte.foreground.b, 0.75)
    }
    LatteButton {
        id: trigger
        objectName: "presetButton"
        Layout.fillWidth: true
        variant: LatteButton.Outline
        iconName: "chevron.down"
        font: LatteFont.xs
        text: select.form.presetLabel !== "" ? select.form.presetLabel : I18n.tr.t(LKey.MpVendorPick)
        onClicked: menu.open()

        Popup {
            id: menu
            objectName: "presetMenu"
            y: trigger.height + 2
            width: trigger.width
            padding: 4
            // Takes the focus while open, so Escape closes the menu and not the
            // sheet under it (which has the focus otherwise).
            focus: true
            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
            background: Rectangle { radius: 8; color: Latte.popover; border.width: 1; border.color: Latte.border }
            contentItem: Column {
                spacing: 0
                PresetMenuRow {
                    width: parent.width
                    label: I18n.tr.t(LKey.MpVendorPick)
                    onClicked: { select.form.pickPreset(""); menu.close() }
                }
                Repeater {
                    model: select.form.presets
                    delegate: PresetMenuRow {
                        required isHeader
                        required label
                        required property string presetId
                        objectName: isHeader ? "" : "preset-" + presetId
                        width: parent ? parent.width : 0
                        onClicked: { select.form.pickPreset(presetId); menu.close() }
                    }
                }
            }
        }
    }
}
