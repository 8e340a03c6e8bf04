import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// pi's providers in models.json and the default one in settings.json.
CliCard {
    id: panel
    readonly property PiPageController controller: PiPageController {
        providers: ProviderBackend
        calls: BackgroundCalls
        i18n: I18n
    }

    Component.onCompleted: controller.reload()
    onVisibleChanged: if (visible) controller.reload()

    CliPanelHeader {
        title: I18n.tr.t(LKey.PiTitle)
        fileBadge: "models.json"
        subtitle: I18n.tr.t(LKey.PiSubtitle)
        path: panel.controller.configFile
        pathExists: panel.controller.fileExists
        missingLabel: I18n.tr.t(LKey.OcNotCreated)
        addTitle: I18n.tr.t(LKey.PiAddTitle)
        disabled: panel.controller.busy
        onAdd: panel.controller.openNew()
    }
    CliError { message: panel.controller.error }
    CliEmpty {
        visible: panel.controller.rows.count === 0
        title: I18n.tr.t(LKey.OcEmpty)
        hint: I18n.tr.t(LKey.PiEmptyHint)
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
                required property int modelCount
                required active
                objectName: "row-" + providerId
                width: rowList.width

                ArmableNameLine {
                    room: row.lineWidth
                    active: row.active
                    title: row.title
                    providerId: row.providerId
                    stateText: I18n.tr.t(LKey.PiDefault)
                    actionText: I18n.tr.t(LKey.PiSetDefault)
                    actionName: "setDefaultButton"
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
                    LText {
                        objectName: "modelCount"
                        text: I18n.tr.t(LKey.PiModelCount, {n: row.modelCount})
                        font: LatteFont.font10
                        color: Latte.mutedForeground
                    }
                }
            }
        }
    }
    ProviderSheet {
        page: panel.controller
        form: Component { PiProviderForm { page: panel.controller } }
    }
}
