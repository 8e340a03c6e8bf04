import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// OpenCode's providers in its own configuration file.
CliCard {
    id: panel
    readonly property OpenCodePageController controller: OpenCodePageController {
        providers: ProviderBackend
        calls: BackgroundCalls
        i18n: I18n
    }

    Component.onCompleted: controller.reload()
    onVisibleChanged: if (visible) controller.reload()

    CliPanelHeader {
        title: I18n.tr.t(LKey.OcTitle)
        // The file a save writes: OpenCode reads up to three, the last one wins.
        fileBadge: panel.controller.configFile.length > 0 ? panel.controller.configFile.split("/").pop()
                                                          : "opencode.json"
        subtitle: I18n.tr.t(LKey.OcSubtitle)
        path: panel.controller.configFile
        pathExists: panel.controller.fileExists
        missingLabel: I18n.tr.t(LKey.OcNotCreated)
        addTitle: I18n.tr.t(LKey.OcAddTitle)
        disabled: panel.controller.busy
        onAdd: panel.controller.openNew()
    }
    CliError { message: panel.controller.error }
    CliEmpty {
        visible: panel.controller.rows.count === 0
        title: I18n.tr.t(LKey.OcEmpty)
        hint: I18n.tr.t(LKey.OcEmptyHint)
    }
    // The provider rows, in a column of their own.
    Column {
        id: rowList
        objectName: "providerRows"
        visible: panel.controller.rows.count > 0
        Layout.fillWidth: true
        spacing: 8
        Repeater {
            model: panel.controller.rows
            delegate: CliRowCard {
                id: row
                required property string providerId
                required property string title
                required property string baseUrl
                required property string badge
                required property bool hasKey
                required property int modelCount
                objectName: "row-" + providerId
                width: rowList.width
                active: false

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    RowTexts {
                        ProviderRowTitle { text: row.title }
                        RowBadge { objectName: "keyBadge"; text: row.providerId }
                    }
                    Item { Layout.preferredWidth: 8 }
                    RowIconButton {
                        objectName: "editButton"
                        iconName: "pencil"
                        tooltip: I18n.tr.t(LKey.MpEdit)
                        enabled: !panel.controller.busy
                        onClicked: panel.controller.openEdit(row.providerId)
                    }
                    RowDeleteButton {
                        confirming: panel.controller.confirmId === row.providerId
                        deleteTitle: I18n.tr.t(LKey.MpDelete)
                        confirmTitle: I18n.tr.t(LKey.MpConfirmDelete)
                        disabled: panel.controller.busy
                        onAsk: panel.controller.askDelete(row.providerId)
                        onConfirm: panel.controller.confirmDelete(row.providerId)
                    }
                }
                RowMeta {
                    Layout.fillWidth: true
                    value: row.baseUrl
                    // A provider the file names without a package (an override of a
                    // provider OpenCode ships) shows no package badge.
                    RowBadge { objectName: "metaBadge"; text: row.badge; visible: text !== "" }
                    KeyBadge { objectName: "apiKeyBadge"; hasKey: row.hasKey }
                    LText {
                        objectName: "modelCount"
                        text: I18n.tr.t(LKey.OcModelCount, {n: row.modelCount})
                        font: LatteFont.font10
                        color: Latte.mutedForeground
                    }
                }
            }
        }
    }
    ProviderSheet {
        page: panel.controller
        form: Component { OpenCodeProviderForm { page: panel.controller } }
    }
}
