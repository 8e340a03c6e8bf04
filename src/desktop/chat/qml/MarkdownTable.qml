import QtQuick
import QtQuick.Shapes
import Quorvane.Desktop

// A Markdown table: a header row (when it has cells) and the body rows, each
// row dividing the width equally among its own cells, its cells centred
// vertically; rows alternate their background; the whole is outlined with
// rounded corners, and the first and last rows' backgrounds follow them.
// Every row draws its rule over its own bottom pixel, as the cells draw
// their lines over their trailing pixel; the outline is drawn over the rows.
// The last row's rule keeps inside the rounded corners, as if the table were
// clipped to its outline.
Item {
    id: table

    property var header: []
    property var rows: []

    readonly property color lineColor: Qt.rgba(Latte.border.r, Latte.border.g, Latte.border.b, 0.7)
    readonly property real radius: 6
    readonly property color headerColor: Qt.rgba(Latte.muted.r, Latte.muted.g, Latte.muted.b, 0.45)
    readonly property color stripeColor: Qt.rgba(Latte.muted.r, Latte.muted.g, Latte.muted.b, 0.15)

    implicitHeight: body.implicitHeight
    clip: true

    component TableRow: Item {
        id: row
        objectName: "tableRow"
        property var cells: []
        property bool isHeader: false
        property color color: "transparent"
        property bool first: false
        property bool last: false

        // Whole pixels, so the rows below stay on the pixel grid.
        implicitHeight: Math.ceil(cellRow.height)
        // The row's background; the first and last rows round their outer
        // corners with the table's: one rectangle, its other corners clipped.
        Item {
            anchors.fill: parent
            clip: row.first !== row.last
            Rectangle {
                objectName: "tableRowBackground"
                y: row.last && !row.first ? -radius : 0
                width: parent.width
                height: parent.height + (row.first !== row.last ? radius : 0)
                radius: row.first || row.last ? table.radius : 0
                color: row.color
            }
        }
        Row {
            id: cellRow
            width: parent.width
            Repeater {
                model: row.cells
                Item {
                    id: cell
                    required property string modelData
                    required property int index
                    width: cellRow.width / Math.max(1, row.cells.length)
                    implicitHeight: text.implicitHeight + 12
                    height: implicitHeight
                    MarkdownText {
                        id: text
                        objectName: "tableCellText"
                        x: 10
                        y: Math.round((cellRow.height - height) / 2)
                        width: parent.width - 20
                        html: cell.modelData
                        lineSpacing: 0
                        font: row.isHeader ? LatteFont.xsSemibold : LatteFont.xs
                    }
                    Rectangle {
                        visible: cell.index < row.cells.length - 1
                        anchors.right: parent.right
                        width: 1
                        height: cellRow.height
                        color: table.lineColor
                    }
                }
            }
        }
        // The row's rule over its bottom pixel; under the last row's
        // rounded corners only the part inside them.
        Loader {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            sourceComponent: row.last ? roundedRule : straightRule
        }
    }

    Component {
        id: straightRule
        Rectangle {
            objectName: "tableRowRule"
            color: table.lineColor
        }
    }
    // The bottom pixel of the outline's shape: straight between the
    // corners' arcs, then following them down to the bottom edge.
    Component {
        id: roundedRule
        Shape {
            id: rule
            objectName: "tableRowRule"
            readonly property real corner: Math.min(table.radius, width / 2)
            // Where the arcs cross the rule's top edge.
            readonly property real inset: corner - Math.sqrt(Math.max(0, corner * corner - (corner - 1) * (corner - 1)))
            ShapePath {
                fillColor: table.lineColor
                strokeColor: "transparent"
                strokeWidth: 0
                startX: rule.inset
                startY: 0
                PathLine { x: rule.width - rule.inset; y: 0 }
                PathArc { x: rule.width - rule.corner; y: 1; radiusX: rule.corner; radiusY: rule.corner }
                PathLine { x: rule.corner; y: 1 }
                PathArc { x: rule.inset; y: 0; radiusX: rule.corner; radiusY: rule.corner }
            }
        }
    }

    // A Column, not a layout: the rows come and go with the model.
    Column {
        id: body
        width: parent.width

        TableRow {
            visible: table.header.length > 0
            width: body.width
            cells: table.header
            isHeader: true
            first: true
            last: table.rows.length === 0
            color: table.headerColor
        }
        Repeater {
            model: table.rows
            TableRow {
                required property var modelData
                required property int index
                width: body.width
                cells: modelData
                first: index === 0 && table.header.length === 0
                last: index === table.rows.length - 1
                color: index % 2 === 1 ? table.stripeColor : "transparent"
            }
        }
    }

    Rectangle {
        objectName: "tableOutline"
        anchors.fill: parent
        radius: table.radius
        color: "transparent"
        border.width: 1
        border.color: table.lineColor
    }
}
