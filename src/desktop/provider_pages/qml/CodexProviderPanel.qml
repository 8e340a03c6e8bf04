import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// Codex's [model_providers.<key>] tables and the active one.
CliCard {
    id: panel
    readonly property CodexPageController controller: CodexPageController {
        providers: ProviderBackend
        calls: BackgroundCalls
        i18n: I18n
    }

    Component.onCompleted: controller.reload()
    onVisibleChanged: if (visible) controller.reload()

    CliPanelHeader {
        title: I18n.tr.t(LKey.CxTitle)
        fileBadge: "config.toml"
        subtitle: I18n.tr.t(LKey.CxSubtitle)
        path: panel.controller.configFile
        pathExists: panel.controller.fileExists
        missingLabel: I18n.tr.t(LKey.OcNotCreated)
        addTitle: I18n.tr.t(LKey.CxAddTitle)
        disabled: panel.controller.busy
        onAdd: panel.controller.openNew()
    }
    CliError { message: panel.controller.error }
    CliEmpty {
        visible: panel.controller.rows.count === 0
        title: I18n.tr.t(LKey.OcEmpty)
        hint: I18n.tr.t(LKey.CxEmptyHint)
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
                required property string model
                required active
                objectName: "row-" + providerId
                width: rowList.width

                ArmableNameLine {
                    room: row.lineWidth
                    active: row.active
                    title: row.title
                    providerId: row.providerId
                    stateText: I18n.tr.t(LKey.CxActive)
                    actionText: I18n.tr.t(LKey.CxActivate)
                    actionName: "activateButton"
                    busy: panel.controller.busy
                    confirming: panel.controller.confirmId === row.providerId
                    onActivate: panel.controller.activate(row.providerId)
                    onEdit: panel.controller.openEdit(row.providerId)
                    onAsk: panel.controller.askDelete(row.providerId)
                    onConfirm: panel.controller.confirmDelete(row.providerId)
                }
                RowMeta {
                    Layout.fillWidth: true
                    value: row.baseUrl
                    RowBadge { objectName: "metaBadge"; text: row.badge }
                    KeyBadge { objectName: "apiKeyBadge"; hasKey: row.hasKey }
                    RowNote {
                        objectName: "metaModel"
                        visible: row.model !== ""
                        text: row.model
                        font: LatteFont.monoXS
                        color: Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.8)
                    }
                }
            }
        }
    }
    ProviderSheet {
        page: panel.controller
        form: Component { CodexProviderForm { page: panel.controller } }
    }
}
