import QtQuick
import Quorvane.Desktop

// Test-only: every shared small view, the tokens and the icons on one page,
// in the current language. The screens test renders it in zh and en.
Rectangle {
    id: page
    width: 1080
    height: 720
    color: Latte.background

    property string pairingUrl: ""
    property alias qrCode: qr

    readonly property var iconNames: [
        "archivebox", "arrow.clockwise", "arrow.down.circle", "arrow.triangle.2.circlepath",
        "arrow.up", "arrow.up.circle", "arrow.up.forward.app", "arrow.up.right.square",
        "arrow.uturn.backward", "checkmark", "checkmark.circle.fill", "checkmark.shield",
        "chevron.down", "chevron.right", "chevron.up", "cpu", "cup.and.saucer.fill",
        "doc.on.doc", "doc.text", "exclamationmark.triangle.fill", "folder", "globe", "house",
        "info.circle", "internaldrive", "lock.shield", "macwindow", "minus", "minus.circle",
        "pencil", "pin", "pin.fill", "pin.slash", "plus", "power", "qrcode", "safari",
        "shippingbox", "square", "square.2.stack", "square.3.layers.3d", "square.and.pencil",
        "square.stack.3d.up", "stop.fill", "terminal", "trash", "wand.and.stars", "xmark",
        "xmark.circle.fill"
    ]
    readonly property var swatches: [
        Latte.background, Latte.foreground, Latte.card, Latte.primary, Latte.primaryForeground,
        Latte.secondary, Latte.secondaryForeground, Latte.muted, Latte.mutedForeground,
        Latte.accent, Latte.destructive, Latte.success, Latte.warning, Latte.border,
        Latte.inputField, Latte.inputBorder, Latte.terminalBg, Latte.code, Latte.codeForeground,
        Latte.codeBorder, Latte.outputNormal, Latte.outputSystem, Latte.outputRemote,
        Latte.outputUserInput
    ]

    WindowDragStrip {
        id: strip
        objectName: "dragStrip"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        LText {
            anchors.centerIn: parent
            text: "Quorvane"
            font: LatteFont.xs
            color: Latte.mutedForeground
        }
    }
    LatteDivider { anchors { left: parent.left; right: parent.right; top: strip.bottom } }

    Column {
        id: left
        x: 24
        y: strip.height + 16
        width: 500
        spacing: 14

        LText { text: I18n.tr.t(LKey.SwWelcomeTitle); font: LatteFont.landing }
        LText {
            width: parent.width
            text: I18n.tr.t(LKey.ChatLandingHint)
            color: Latte.mutedForeground
            wrapMode: Text.Wrap
        }

        Row {
            spacing: 16
            Repeater {
                model: ["online", "starting", "offline"]
                Row {
                    required property string modelData
                    spacing: 4
                    RuntimeDot { anchors.verticalCenter: parent.verticalCenter; runtimeState: parent.modelData }
                    RuntimeLabel {
                        runtimeState: parent.modelData
                        font: LatteFont.font9
                        text: parent.modelData === "online" ? I18n.tr.t(LKey.TopOnline)
                            : parent.modelData === "starting" ? I18n.tr.t(LKey.TopStarting)
                            : I18n.tr.t(LKey.TopOffline)
                    }
                }
            }
            Row {
                spacing: 6
                ThinkingDot { anchors.verticalCenter: parent.verticalCenter }
                LText {
                    text: I18n.tr.t(LKey.ChatThinking, { agent: "OpenCode" })
                    font: LatteFont.font10
                    color: Latte.mutedForeground
                }
            }
        }

        FlowRow {
            width: parent.width
            spacing: 8
            LatteButton { variant: LatteButton.Primary; text: I18n.tr.t(LKey.MpSave); font: LatteFont.xs }
            LatteButton { variant: LatteButton.Outline; text: I18n.tr.t(LKey.SwBannerComplete); font: LatteFont.font10 }
            LatteButton { variant: LatteButton.Ghost; text: I18n.tr.t(LKey.MpCancel); font: LatteFont.xs }
            LatteButton {
                variant: LatteButton.Outline
                iconName: "qrcode"
                text: I18n.tr.t(LKey.SetShowCode)
                font: LatteFont.xs
            }
            LatteButton {
                variant: LatteButton.Ghost
                size: LatteButton.Icon
                iconName: "square.and.pencil"
                tooltip: I18n.tr.t(LKey.SideNewChat)
            }
            LatteButton {
                variant: LatteButton.Primary
                size: LatteButton.Icon
                iconName: "arrow.up"
                tooltip: I18n.tr.t(LKey.ChatSendTitle)
            }
        }

        FlowRow {
            width: parent.width
            spacing: 6
            LatteBadge { variant: LatteBadge.Success; text: I18n.tr.t(LKey.MpKeySet) }
            LatteBadge { variant: LatteBadge.Warning; text: I18n.tr.t(LKey.MpKeyMissing) }
            LatteBadge { variant: LatteBadge.Muted; text: I18n.tr.t(LKey.SwNodeDefaultBadge) }
            LatteBadge { variant: LatteBadge.Success; text: I18n.tr.t(LKey.EnvNodeCompatible) }
            LatteBadge { variant: LatteBadge.Warning; text: I18n.tr.t(LKey.EnvNodeTooOld) }
        }

        Rectangle {
            width: parent.width
            height: 30
            color: "transparent"
            HoverHighlight { anchors.fill: parent; color: Latte.accent }
            Row {
                anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
                spacing: 6
                Icon { anchors.verticalCenter: parent.verticalCenter; name: "folder"; size: 12; color: Latte.mutedForeground }
                LText {
                    text: I18n.tr.t(LKey.SideGroupTooltip, { path: "/home/me/项目/quorvane" })
                    font: LatteFont.xs
                }
            }
        }

        LatteDivider { width: parent.width; opacity: 0.35 }

        Rectangle {
            width: parent.width
            height: setupRow.implicitHeight + 10
            color: Qt.rgba(Latte.warning.r, Latte.warning.g, Latte.warning.b, 0.07)
            Row {
                id: setupRow
                anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
                spacing: 8
                Icon { anchors.verticalCenter: parent.verticalCenter; name: "wand.and.stars"; size: 11; color: Latte.warning }
                LText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: I18n.tr.t(LKey.SwBannerIncomplete)
                    font: LatteFont.font10
                    color: Latte.mutedForeground
                }
            }
        }

        Item {
            width: parent.width
            height: 96
            LatteShadow {
                anchors.fill: card
                spec: Latte.shadowPanel
                cornerRadius: 12
            }
            Rectangle {
                id: card
                x: 12
                y: 4
                width: parent.width - 24
                height: 76
                radius: 12
                color: Latte.card
                border.color: Latte.border
                RoundedCorners {
                    anchors { right: parent.right; rightMargin: 14; verticalCenter: parent.verticalCenter }
                    width: bubbleText.implicitWidth + 24
                    height: bubbleText.implicitHeight + 14
                    topLeftRadius: 16; topRightRadius: 16; bottomRightRadius: 6; bottomLeftRadius: 16
                    color: Latte.secondary
                    LText {
                        id: bubbleText
                        anchors.centerIn: parent
                        text: I18n.tr.t(LKey.ChatPlaceholder, { agent: "Claude Code" })
                        font: LatteFont.sm
                    }
                }
                LText {
                    anchors { left: parent.left; leftMargin: 14; top: parent.top; topMargin: 10 }
                    text: I18n.tr.t(LKey.BarTerminalOf, { agent: "pi" })
                    font: LatteFont.mono
                    color: Latte.outputSystem
                }
            }
        }

        LSelectableText {
            width: parent.width
            text: I18n.tr.t(LKey.SetCodeHint)
            font: LatteFont.font10
            color: Latte.mutedForeground
            wrapMode: TextEdit.Wrap
        }
    }

    Column {
        x: 560
        y: strip.height + 16
        width: 496
        spacing: 14

        Row {
            spacing: 16
            Rectangle {
                width: 164
                height: 164
                radius: 10
                color: Latte.card
                border.color: Latte.border
                QrCode {
                    id: qr
                    objectName: "qrCode"
                    anchors.centerIn: parent
                    width: 148
                    height: 148
                    text: page.pairingUrl
                    foreground: Latte.foreground
                    background: Latte.card
                }
            }
            Column {
                spacing: 6
                width: 300
                LText { text: I18n.tr.t(LKey.SetPairing); font: LatteFont.sm }
                LText {
                    width: parent.width
                    text: I18n.tr.t(LKey.SetScanHint)
                    font: LatteFont.xs
                    color: Latte.mutedForeground
                    wrapMode: Text.Wrap
                }
                LText {
                    text: I18n.tr.t(LKey.SetExpiry, { time: I18n.tr.expiry(1700000000000) })
                    font: LatteFont.font10
                    color: Latte.mutedForeground
                }
                LText { text: "482 913"; font: LatteFont.xl; color: Latte.primary }
                LText {
                    text: I18n.tr.messageTime(1700000000000) + " · " + I18n.tr.clockTime(1700000000000)
                    font: LatteFont.font10
                    color: Latte.mutedForeground
                }
            }
        }

        LText { text: I18n.tr.t(LKey.LangTitle) + " — " + I18n.tr.t(LKey.LangCurrent, { name: I18n.locale === I18n.Chinese ? I18n.tr.t(LKey.LangZh) : I18n.tr.t(LKey.LangEn) }); font: LatteFont.xs }

        FlowRow {
            width: parent.width
            spacing: 10
            Repeater {
                model: page.iconNames
                Rectangle {
                    required property string modelData
                    width: 24
                    height: 24
                    radius: 6
                    color: Latte.muted
                    Icon { anchors.centerIn: parent; name: parent.modelData; size: 16; color: Latte.foreground }
                }
            }
        }

        FlowRow {
            width: parent.width
            spacing: 4
            Repeater {
                model: page.swatches
                Rectangle {
                    required property color modelData
                    width: 32
                    height: 18
                    radius: 4
                    color: modelData
                    border.color: Latte.border
                }
            }
        }

        Column {
            spacing: 4
            LText { text: I18n.tr.t(LKey.EnvNodeOldHint, { version: "v16.20.2", n: 18 }); font: LatteFont.font11; width: 496; wrapMode: Text.Wrap }
            LText { text: I18n.tr.t(LKey.SwAgentsSummary, { n: 2, total: 4 }); font: LatteFont.font10; color: Latte.mutedForeground }
            LText { text: I18n.tr.t(LKey.PendingTitle) + " · " + I18n.tr.t(LKey.PendingAlwaysAllow); font: LatteFont.base }
        }
    }
}
