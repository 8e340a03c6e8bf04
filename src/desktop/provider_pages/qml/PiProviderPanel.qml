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

                RowLayout {
                    id: nameLine
                    // Armed for deletion, the row shows its confirm button
                    // whole and its texts take the room left: where the line
                    // cannot hold every item whole, Set default steps aside
                    // until the confirmation moves on.
                    readonly property bool holdsAll: width >= mark.implicitWidth + texts.naturalWidth + 8
                                                     + textButton.implicitWidth + editButton.implicitWidth
                                                     + deleteButton.implicitWidth + 5 * spacing
                    Layout.fillWidth: true
                    spacing: 8
                    RowMark { id: mark; active: row.active }
                    RowTexts {
                        id: texts
                        ProviderRowTitle { text: row.title }
                        RowBadge { objectName: "keyBadge"; text: row.providerId }
                        LatteBadge { objectName: "stateBadge"; visible: row.active; variant: LatteBadge.Success; text: I18n.tr.t(LKey.PiDefault) }
                    }
                    Item { Layout.preferredWidth: 8 }
                    LatteButton {
                        id: textButton
                        objectName: "setDefaultButton"
                        visible: !row.active && (!deleteButton.confirming || nameLine.holdsAll)
                        variant: LatteButton.Ghost
                        text: I18n.tr.t(LKey.PiSetDefault)
                        font: LatteFont.xs
                        enabled: !panel.controller.busy
                        onClicked: panel.controller.activate(row.providerId)
                    }
                    RowIconButton {
                        id: editButton
                        objectName: "editButton"
                        iconName: "pencil"
                        tooltip: I18n.tr.t(LKey.MpEdit)
                        enabled: !panel.controller.busy
                        onClicked: panel.controller.openEdit(row.providerId)
                    }
                    RowDeleteButton {
                        id: deleteButton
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
