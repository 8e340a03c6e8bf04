import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvane.Desktop

// The form inside the model-provider sheet: a fresh controller over the
// page's draft each opening. Save hands the draft to the page; the page
// closes the sheet after a successful save, and a save it refused shows its
// message above the buttons. The rows scroll; they give up height first
// when the sheet is shorter than the form.
ColumnLayout {
    id: form
    required property ModelProvidersController page
    readonly property ProviderFormController controller: ProviderFormController { page: form.page }
    spacing: 12

    LText {
        text: I18n.tr.t(form.controller.isNew ? LKey.MpAdd : LKey.MpEdit)
        font: LatteFont.derived(LatteFont.sm, {weight: Font.Medium})
        color: Latte.foreground
    }
    ScrollView {
        id: scroller
        objectName: "formScroll"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 0
        Layout.preferredHeight: Math.min(420, contentHeight)
        contentWidth: availableWidth
        // The rows with 2 of padding above and below, inside what scrolls.
        contentHeight: rows.implicitHeight + 4
        ScrollBar.vertical.policy: contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        ColumnLayout {
            id: rows
            objectName: "formRows"
            y: 2
            // Room for the scroll bar, which is shown while the rows overflow.
            width: scroller.availableWidth - 14
            spacing: 10
            SheetField {
                visible: form.controller.isNew
                label: I18n.tr.t(LKey.MpVendorPick)
                LatteButton {
                    id: presetButton
                    objectName: "presetButton"
                    Layout.fillWidth: true
                    variant: LatteButton.Outline
                    iconName: "chevron.down"
                    font: LatteFont.xs
                    text: form.controller.presetLabel !== "" ? form.controller.presetLabel : I18n.tr.t(LKey.MpPresetCategoryCustom)
                    onClicked: presetMenu.open()
                    Popup {
                        id: presetMenu
                        objectName: "presetMenu"
                        y: presetButton.height + 2
                        width: presetButton.width
                        height: Math.min(300, menuColumn.implicitHeight + 8)
                        padding: 4
                        // Takes the focus while open, so Escape closes the menu and not the
                        // sheet under it (which has the focus otherwise).
                        focus: true
                        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                        background: Rectangle { radius: 8; color: Latte.popover; border.width: 1; border.color: Latte.border }
                        contentItem: Flickable {
                            contentHeight: menuColumn.implicitHeight
                            clip: true
                            Column {
                                id: menuColumn
                                width: parent.width
                                PresetMenuRow {
                                    width: parent.width
                                    label: I18n.tr.t(LKey.MpPresetCategoryCustom)
                                    onClicked: { form.controller.applyPreset(""); presetMenu.close() }
                                }
                                Repeater {
                                    model: form.controller.presetMenu
                                    delegate: PresetMenuRow {
                                        required isHeader
                                        required label
                                        required property string presetId
                                        objectName: isHeader ? "" : "preset-" + presetId
                                        width: menuColumn.width
                                        onClicked: { form.controller.applyPreset(presetId); presetMenu.close() }
                                    }
                                }
                            }
                        }
                    }
                }
            }
            SheetField {
                label: I18n.tr.t(LKey.MpName)
                CliInput {
                    objectName: "nameField"
                    placeholderText: I18n.tr.t(LKey.MpNamePlaceholder)
                    text: form.controller.name
                    onTextEdited: form.controller.name = text
                }
            }
            SheetField {
                label: I18n.tr.t(LKey.MpBaseUrl)
                CliInput {
                    objectName: "baseUrlField"
                    placeholderText: I18n.tr.t(LKey.MpBaseUrlPlaceholder)
                    text: form.controller.baseUrl
                    onTextEdited: form.controller.baseUrl = text
                }
            }
            SheetField {
                label: I18n.tr.t(LKey.MpApiKey)
                SecretInput {
                    objectName: "apiKeyField"
                    placeholderText: I18n.tr.t(LKey.MpApiKeyPlaceholder)
                    text: form.controller.apiKey
                    onTextEdited: form.controller.apiKey = text
                }
                LText {
                    visible: !form.controller.isNew
                    text: I18n.tr.t(LKey.MpApiKeyKeepHint)
                    font: LatteFont.xs
                    color: Latte.mutedForeground
                }
                AbstractButton {
                    visible: form.controller.consoleUrl !== ""
                    onClicked: LinkOpener.open(form.controller.consoleUrl)
                    contentItem: RowLayout {
                        spacing: 4
                        Icon { name: "arrow.up.right.square"; size: 10; color: Latte.primary }
                        LText { text: I18n.tr.t(LKey.MpGetKey); font: LatteFont.font10; color: Latte.primary }
                    }
                    background: Item {}
                }
            }
            SheetField {
                label: I18n.tr.t(LKey.MpModel)
                contentSpacing: 4
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    CliInput {
                        objectName: "modelField"
                        placeholderText: I18n.tr.t(LKey.MpModelPlaceholder)
                        text: form.controller.model
                        onTextEdited: form.controller.model = text
                    }
                    LatteButton {
                        objectName: "fetchButton"
                        variant: LatteButton.Outline
                        font: LatteFont.xs
                        enabled: !form.controller.fetching
                        text: I18n.tr.t(form.controller.fetching ? LKey.MpFetching : LKey.MpFetchModels)
                        onClicked: form.controller.fetchModels()
                    }
                }
                Flow {
                    visible: form.controller.modelSuggestions.length > 0
                    Layout.fillWidth: true
                    spacing: 4
                    Repeater {
                        model: form.controller.modelSuggestions
                        delegate: AbstractButton {
                            id: suggestion
                            required property string modelData
                            leftPadding: 6; rightPadding: 6; topPadding: 2; bottomPadding: 2
                            onClicked: form.controller.model = modelData
                            contentItem: LText {
                                text: suggestion.modelData
                                font: LatteFont.derived(LatteFont.monoXS, {pixelSize: 10})
                                color: Latte.foreground
                            }
                            background: Rectangle { radius: height / 2; color: Latte.muted }
                        }
                    }
                }
                LText {
                    objectName: "fetchError"
                    visible: form.controller.fetchError !== ""
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: form.controller.fetchError
                    font: LatteFont.xs
                    color: Latte.destructive
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                SheetField {
                    Layout.preferredWidth: 1
                    label: I18n.tr.t(LKey.MpApiFormat)
                    OptionPicker {
                        labels: form.controller.apiFormatLabels
                        selected: form.controller.apiFormatIndex
                        onChosen: (index) => form.controller.chooseApiFormat(index)
                    }
                }
                SheetField {
                    Layout.preferredWidth: 1
                    label: I18n.tr.t(LKey.MpAuthStyle)
                    OptionPicker {
                        labels: form.controller.authStyleLabels
                        selected: form.controller.authStyleIndex
                        onChosen: (index) => form.controller.chooseAuthStyle(index)
                    }
                }
            }
            CheckBox {
                id: fullUrl
                objectName: "fullUrlBox"
                text: I18n.tr.t(LKey.MpIsFullUrl)
                checked: form.controller.isFullUrl
                onToggled: form.controller.isFullUrl = checked
                contentItem: LText {
                    leftPadding: fullUrl.indicator.width + fullUrl.spacing
                    text: fullUrl.text
                    font: LatteFont.xs
                    color: Latte.foreground
                    verticalAlignment: Text.AlignVCenter
                }
            }
            SheetField {
                label: I18n.tr.t(LKey.MpEffectiveEndpoint)
                LSelectableText {
                    objectName: "endpointPreview"
                    Layout.fillWidth: true
                    text: form.controller.effectiveEndpoint
                    font: LatteFont.mono11
                    color: Latte.mutedForeground
                }
            }
            SheetField {
                label: I18n.tr.t(LKey.MpNotes)
                CliInput {
                    objectName: "notesField"
                    text: form.controller.notes
                    onTextEdited: form.controller.notes = text
                }
            }
        }
    }
    CliError {
        objectName: "saveError"
        Layout.fillWidth: true
        message: form.page.sheetError
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Item { Layout.fillWidth: true }
        LatteButton {
            objectName: "cancelButton"
            variant: LatteButton.Outline
            text: I18n.tr.t(LKey.MpCancel)
            onClicked: form.controller.cancel()
        }
        LatteButton {
            objectName: "saveButton"
            variant: LatteButton.Primary
            text: I18n.tr.t(LKey.MpSave)
            enabled: form.controller.canSave
            onClicked: form.controller.submit()
        }
    }
}
