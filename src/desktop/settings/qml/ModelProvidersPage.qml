import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvane.Desktop

// The models section of the settings: header with the add button, the proxy
// summary card (with its settings card below while open), the tabs with the
// agents' own provider pages, the agent default-models card and the error
// line. Self-contained: it loads when it is created.
ColumnLayout {
    id: pageView
    readonly property ModelProvidersController controller: ModelProvidersController {
        providers: ProviderBackend
        backend: DesktopBackend
        calls: BackgroundCalls
        i18n: I18n
    }
    spacing: 12
    Component.onCompleted: controller.reload()

    // One tab of the row: General ("") or an agent.
    component TabChip: AbstractButton {
        id: tab
        property string tabId: ""
        property string label: ""
        readonly property bool selected: pageView.controller.activeTab === tabId
        objectName: "tab-" + tabId
        // Chips of different heights (a Chinese label stands taller) share
        // one centre line: each is of an even height, so its centre falls
        // on the row's whatever its label's script.
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        leftPadding: 10; rightPadding: 10; topPadding: 4; bottomPadding: 4
        implicitHeight: 2 * Math.ceil((implicitContentHeight + topPadding + bottomPadding) / 2)
        onClicked: {
            tabBar.contentX = LatteMetrics.revealOffset(tabBar.contentX, tabBar.width,
                                                        tabBar.contentWidth - tabBar.width, x, width, 32)
            pageView.controller.selectTab(tabId)
        }
        contentItem: LText {
            text: tab.label
            font: LatteFont.derived(LatteFont.xs, {weight: tab.selected ? Font.DemiBold : Font.Normal})
            color: tab.selected ? Latte.primaryForeground : Latte.foreground
        }
        background: Rectangle { radius: 6; color: tab.selected ? Latte.primary : Latte.muted }
    }

    component PageCard: Rectangle {
        default property alias content: cardColumn.data
        Layout.fillWidth: true
        implicitHeight: cardColumn.implicitHeight + 20
        radius: 10
        color: Latte.card
        border.width: 1
        border.color: Latte.border
        ColumnLayout {
            id: cardColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 10 }
            spacing: 6
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        ColumnLayout {
            objectName: "headerTexts"
            Layout.fillWidth: true
            spacing: 2
            LText {
                text: I18n.tr.t(LKey.MpTitle)
                font: LatteFont.derived(LatteFont.sm, {weight: Font.Medium})
                color: Latte.foreground
            }
            LText {
                Layout.fillWidth: true
                text: I18n.tr.t(LKey.MpHint)
                font: LatteFont.xs
                color: Latte.mutedForeground
                wrapMode: Text.WordWrap
            }
        }
        // At least 8 between the texts and the add button.
        Item {
            objectName: "headerSpacer"
            Layout.minimumWidth: 8
            Layout.preferredWidth: 8
        }
        // The add button sits at the top of the header.
        ColumnLayout {
            Layout.fillHeight: true
            spacing: 0
            LatteButton {
                objectName: "addButton"
                variant: LatteButton.Outline
                iconName: "plus"
                font: LatteFont.xs
                text: I18n.tr.t(LKey.MpAdd)
                enabled: pageView.controller.loaded && !pageView.controller.busy
                onClicked: pageView.controller.startAdd()
            }
            Item { Layout.fillHeight: true }
        }
    }

    PageCard {
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            RuntimeDot { size: 7; runtimeState: pageView.controller.proxyRunning ? "online" : "offline" }
            // The title and the state take what the details button leaves.
            RowTexts {
                LText {
                    objectName: "proxyTitle"
                    TextRow.givesWay: true
                    TextRow.floor: 40
                    text: I18n.tr.t(LKey.MpProxy)
                    font: LatteFont.derived(LatteFont.xs, {weight: Font.Medium})
                    color: Latte.foreground
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                RowBadge {
                    variant: pageView.controller.proxyRunning ? LatteBadge.Success : LatteBadge.Muted
                    text: I18n.tr.t(pageView.controller.proxyRunning ? LKey.MpStateRunning : LKey.MpStateStopped)
                }
            }
            LatteButton {
                objectName: "proxyDetails"
                variant: LatteButton.Ghost
                font: LatteFont.xs
                iconName: pageView.controller.proxyOpen ? "chevron.up" : "chevron.down"
                text: I18n.tr.t(LKey.MpProxyDetails)
                onClicked: pageView.controller.proxyOpen = !pageView.controller.proxyOpen
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            LSelectableText {
                objectName: "endpointText"
                text: pageView.controller.endpointText
                font: LatteFont.mono11
                color: Latte.mutedForeground
            }
            Item { Layout.fillWidth: true }
            LatteButton {
                objectName: "proxyToggle"
                variant: LatteButton.Outline
                font: LatteFont.xs
                enabled: pageView.controller.loaded && !pageView.controller.busy
                text: I18n.tr.t(pageView.controller.proxyEnabled ? LKey.MpDisable : LKey.MpEnable)
                onClicked: pageView.controller.toggleProxy()
            }
        }
        LText {
            Layout.fillWidth: true
            text: I18n.tr.t(LKey.MpEndpointHint, {port: pageView.controller.portText})
            font: LatteFont.xs
            color: Latte.mutedForeground
            wrapMode: Text.WordWrap
        }
    }

    PageCard {
        visible: pageView.controller.proxyOpen
        ProxyCard { Layout.fillWidth: true; page: pageView.controller }
    }

    // The tabs scroll sideways when they are wider than the page, without
    // scroll indicators: by a drag, by either wheel, and a clicked tab comes
    // whole into view.
    Flickable {
        id: tabBar
        objectName: "tabBar"
        Layout.fillWidth: true
        Layout.preferredHeight: tabRow.implicitHeight + 2
        clip: true
        contentWidth: tabRow.implicitWidth
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        Row {
            id: tabRow
            y: 1
            spacing: 6
            TabChip { tabId: ""; label: I18n.tr.t(LKey.MpTabGeneral) }
            Repeater {
                model: pageView.controller.tabs
                delegate: TabChip {
                    required property string agentId
                    required property string name
                    tabId: agentId
                    label: name
                }
            }
        }
        // Over the tabs, for the wheel only (presses reach the tabs). A turn
        // the bar cannot follow (all tabs in view, or already at that end)
        // goes on to the page's own scroll area.
        MouseArea {
            parent: tabBar
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            onWheel: (wheel) => {
                const next = LatteMetrics.wheelOffset(tabBar.contentX, tabBar.contentWidth - tabBar.width,
                                                      wheel.angleDelta, wheel.pixelDelta)
                wheel.accepted = next !== tabBar.contentX
                tabBar.contentX = next
            }
        }
    }

    Loader {
        objectName: "agentSection"
        Layout.fillWidth: true
        readonly property string tab: pageView.controller.activeTab
        active: tab === "claude-code" || tab === "codex" || tab === "pi" || tab === "opencode"
        visible: active
        sourceComponent: tab === "claude-code" ? claudePanel : tab === "codex" ? codexPanel
                         : tab === "pi" ? piPanel : openCodePanel
        Component { id: claudePanel; ClaudeProviderPanel {} }
        Component { id: codexPanel; CodexProviderPanel {} }
        Component { id: piPanel; PiProviderPanel {} }
        Component { id: openCodePanel; OpenCodeProviderPanel {} }
    }

    PageCard {
        AgentDefaultModels { Layout.fillWidth: true; model: pageView.controller.defaults }
    }

    LText {
        objectName: "pageError"
        visible: pageView.controller.error !== ""
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        text: pageView.controller.error
        font: LatteFont.xs
        color: Latte.destructive
    }

    Popup {
        id: sheet
        objectName: "providerSheet"
        parent: Overlay.overlay
        modal: true
        // Takes the focus as it opens, so Escape closes it before any field
        // has been clicked.
        focus: true
        closePolicy: Popup.CloseOnEscape
        // 460 wide and as tall as its rows while the window has room, else
        // the window less 16 on each side, below the window's buttons; the
        // rows scroll.
        readonly property real windowWidth: parent ? parent.width : 0
        readonly property real windowHeight: parent ? parent.height : 0
        x: LatteMetrics.sheetRect(460, implicitHeight, windowWidth, windowHeight).x
        y: LatteMetrics.sheetRect(460, implicitHeight, windowWidth, windowHeight).y
        width: LatteMetrics.sheetRect(460, 0, windowWidth, windowHeight).width
        height: LatteMetrics.sheetRect(460, implicitHeight, windowWidth, windowHeight).height
        padding: 16
        readonly property bool wanted: pageView.controller.editing
        onWantedChanged: wanted ? sheet.open() : sheet.close()
        onClosed: pageView.controller.cancelEdit()
        background: Rectangle { radius: 10; color: Latte.background; border.width: 1; border.color: Latte.border }
        contentItem: Loader {
            objectName: "providerSheetLoader"
            active: pageView.controller.editing
            sourceComponent: ModelProviderForm { page: pageView.controller }
        }
    }
}
