import QtQuick
import Quorvane.Desktop

// Fetches a form's model list; shows that it runs.
LatteButton {
    required property ProviderFormCore form
    objectName: "fetchButton"
    variant: LatteButton.Outline
    font: LatteFont.xs
    iconName: form.fetching ? "arrow.triangle.2.circlepath" : "arrow.clockwise"
    text: form.fetching ? I18n.tr.t(LKey.MpFetching) : I18n.tr.t(LKey.OcFetchModels)
    enabled: form.canFetch
    onClicked: form.fetchModels()
}
