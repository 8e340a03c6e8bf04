import QtQuick
import Quorvane.Desktop

// The environment card's status rows (Node.js, npm, NVM, Python) and the
// one Node.js warning below them.
Column {
    id: rows

    required property EnvCardController controller

    spacing: 6

    component ToolLabel: LText {
        width: 84
        font: LatteFont.xs
        color: Latte.mutedForeground
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    component ToolValue: Item {
        id: value
        property string version: ""
        implicitHeight: version !== "" ? versionText.implicitHeight : missing.implicitHeight
        LText {
            id: versionText
            visible: value.version !== ""
            width: Math.min(implicitWidth, value.width)
            text: value.version
            font: LatteFont.mono11
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }
        LText {
            id: missing
            visible: value.version === ""
            text: I18n.tr.t(LKey.EnvNotInstalled)
            font: LatteFont.xs
            color: Latte.mutedForeground
        }
    }

    Row {
        spacing: 8
        ToolLabel { text: I18n.tr.t(LKey.EnvNode) }
        Row {
            spacing: 6
            LText {
                anchors.verticalCenter: parent.verticalCenter
                visible: rows.controller.nodeInstalled
                text: rows.controller.nodeVersion
                font: LatteFont.mono11
            }
            LText {
                anchors.verticalCenter: parent.verticalCenter
                visible: rows.controller.nodeInstalled && rows.controller.nodeViaNvm
                text: "(" + I18n.tr.t(LKey.EnvNodeSourceNvm) + ")"
                font: LatteFont.font9
                color: Latte.mutedForeground
            }
            LatteBadge {
                objectName: "nodeBadge"
                anchors.verticalCenter: parent.verticalCenter
                variant: rows.controller.nodeInstalled && rows.controller.nodeCompatible
                         ? LatteBadge.Success : LatteBadge.Warning
                text: !rows.controller.nodeInstalled ? I18n.tr.t(LKey.EnvNotInstalled)
                      : rows.controller.nodeCompatible ? I18n.tr.t(LKey.EnvNodeCompatible)
                      : I18n.tr.t(LKey.EnvNodeTooOld)
            }
        }
    }
    Row {
        spacing: 8
        ToolLabel { text: I18n.tr.t(LKey.EnvNpm) }
        ToolValue { width: rows.width - 92; version: rows.controller.npmVersion }
    }
    Row {
        spacing: 8
        ToolLabel { text: I18n.tr.t(LKey.EnvNvm) }
        ToolValue { width: rows.width - 92; version: rows.controller.nvmVersion }
    }
    Row {
        spacing: 8
        ToolLabel { text: I18n.tr.t(LKey.EnvPython) }
        ToolValue { width: rows.width - 92; version: rows.controller.pythonVersion }
    }

    // The Node.js warning, 8 px below the rows (6 of them are the spacing).
    Item {
        width: rows.width
        visible: rows.controller.hintText !== ""
        implicitHeight: box.implicitHeight + 2
        Rectangle {
            id: box
            objectName: "nodeHint"
            y: 2
            width: parent.width
            implicitHeight: hint.implicitHeight + 12
            radius: 6
            color: Qt.rgba(Latte.warning.r, Latte.warning.g, Latte.warning.b, 0.1)
            LText {
                id: hint
                x: 10
                y: 6
                width: parent.width - 20
                text: rows.controller.hintText
                font: LatteFont.font10
                color: Latte.warning
                wrapMode: Text.Wrap
            }
        }
    }
}
