import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Quorvane.Desktop

// The model list of a form: an id field and a display-name field per row,
// a remove button, and optionally an add button.
ColumnLayout {
    id: editor
    required property ModelRowsModel rows
    property string idPlaceholder: ""
    property string namePlaceholder: ""
    property string addTitle: ""
    property string removeHelp: ""
    property bool showsAddButton: true
    Layout.fillWidth: true
    spacing: 0

    // Always shown, at no height while empty: a Column that shows only when
    // its first rows arrive is never placed again by the layout, and its rows
    // stay at no width over the hint below.
    Column {
        id: rowList
        Layout.fillWidth: true
        spacing: 6
        Repeater {
            model: editor.rows
            delegate: RowLayout {
                id: row
                required property int index
                required property string modelId
                required property string modelName
                width: rowList.width
                spacing: 6
                CliInput {
                    Layout.preferredWidth: 1
                    objectName: "modelIdField"
                    text: row.modelId
                    placeholderText: editor.idPlaceholder
                    onTextEdited: editor.rows.setModelId(row.index, text)
                }
                CliInput {
                    Layout.preferredWidth: 1
                    objectName: "modelNameField"
                    text: row.modelName
                    placeholderText: editor.namePlaceholder
                    onTextEdited: editor.rows.setModelName(row.index, text)
                }
                // A plain button: the muted icon alone.
                T.AbstractButton {
                    id: removeButton
                    objectName: "removeModelButton"
                    implicitWidth: 16
                    implicitHeight: 16
                    hoverEnabled: true
                    onClicked: editor.rows.removeRow(row.index)
                    contentItem: Item {
                        Icon {
                            objectName: "removeModelIcon"
                            anchors.centerIn: parent
                            name: "minus.circle"
                            size: 12
                            color: Latte.mutedForeground
                        }
                    }
                    T.ToolTip.visible: hovered && editor.removeHelp !== ""
                    T.ToolTip.text: editor.removeHelp
                    T.ToolTip.delay: 500
                }
            }
        }
    }
    LatteButton {
        objectName: "addModelButton"
        visible: editor.showsAddButton
        Layout.topMargin: editor.rows.count > 0 ? 8 : 0
        variant: LatteButton.Outline
        iconName: "plus"
        text: editor.addTitle
        font: LatteFont.xs
        onClicked: editor.rows.addRow()
    }
}
