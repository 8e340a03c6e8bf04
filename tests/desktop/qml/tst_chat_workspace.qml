import QtQuick
import QtTest
import Quorvane.Desktop
import Quorvane.Test

// The root layout and the chat pane wired to the state store over the
// scripted backend: what shows before and after the first load, the error
// banner and the setup reminder, the rows by role, the greeting and the
// thinking row, the composer's keys and buttons, and the approval card.
Item {
    id: root
    width: 1080
    height: 720

    Component { id: rootViewComponent; RootView { width: 1080; height: 720 } }
    Component { id: narrowComposerComponent; Composer { width: 280 } }

    function find(item, name) {
        if (!item) return null
        if (item.objectName === name && (item.visible === undefined || item.visible)) return item
        const kids = item.children || []
        let sawContent = false
        for (let i = 0; i < kids.length; ++i) {
            if (kids[i] === item.contentItem) sawContent = true
            const found = find(kids[i], name)
            if (found) return found
        }
        if (item.contentItem && !sawContent) return find(item.contentItem, name)
        return null
    }
    function findAll(item, name, out) {
        if (!item) return out
        if (item.objectName === name && item.visible) out.push(item)
        const kids = item.children || []
        for (let i = 0; i < kids.length; ++i) findAll(kids[i], name, out)
        return out
    }

    TestCase {
        id: test
        name: "ChatWorkspace"
        when: windowShown

        property var view: null

        // Asks the window for a frame and waits until it is drawn: what the
        // views show now is on the screen.
        function waitForFrame(item) {
            item.Window.window.update()
            verify(waitForRendering(item, TestWait.limit), "the window drew a frame")
        }

        function sendCalls() {
            return ChatRig.calls().filter(c => c.startsWith("sendCommand"))
        }
        function typeText(text) {
            const editor = find(view, "composerEditor")
            editor.forceActiveFocus()
            for (let i = 0; i < text.length; ++i) keyClick(text[i])
        }
        function clearEditor() {
            DesktopAppState.setDraftText("")
            tryCompare(find(view, "composerEditor"), "text", "", TestWait.limit)
        }
        function openConversation(id, messages, busy) {
            ChatRig.setConversation(id, "Title " + id, "claude-code", messages, busy)
            verify(ChatRig.open(id), "open " + id + " " + DesktopAppState.activeConv.id)
        }

        // Runs first: the store has not loaded yet.
        function test_1_onlyTheStartUpScreenBeforeTheFirstLoad() {
            DesktopAppState.settingsOpen = true
            view = rootViewComponent.createObject(root)  // kept for the later tests
            verify(find(view, "loadingScreen") !== null)
            compare(find(view, "workspace"), null)
            compare(find(view, "dragStrip"), null)
            compare(find(view, "settingsSlot"), null)
            DesktopAppState.settingsOpen = false
            verify(ChatRig.load())
            tryVerify(() => find(view, "workspace") !== null, TestWait.limit)
            compare(find(view, "loadingScreen"), null)
            verify(find(view, "dragStrip") !== null)
        }

        function init() {
            // The first test makes the view before the store's first load.
            if (view) tryVerify(() => find(view, "workspace") !== null, TestWait.limit)
            if (view) view.width = 1080
        }
        function cleanup() {
            ChatRig.failSends("")
            DesktopAppState.dismissError()
        }

        function test_2_overlaysAndTheSetupReminder() {
            // The first load found setup incomplete: the wizard is open and
            // the reminder waits behind it.
            verify(DesktopAppState.setupWizardOpen)
            compare(find(view, "setupReminder"), null)
            DesktopAppState.settingsOpen = true
            verify(find(view, "settingsSlot") !== null)
            compare(find(view, "setupWizardSlot"), null)
            DesktopAppState.settingsOpen = false
            verify(find(view, "setupWizardSlot") !== null)

            DesktopAppState.setupWizardOpen = false
            const reminder = find(view, "setupReminder")
            verify(reminder !== null)
            waitForFrame(view)
            mouseClick(find(view, "completeSetupButton"))
            verify(DesktopAppState.setupWizardOpen)
            compare(find(view, "setupReminder"), null)
            DesktopAppState.setupWizardOpen = false
            verify(find(view, "setupReminder") !== null)
            DesktopAppState.completeSetup()
            tryCompare(DesktopAppState, "setupCompleted", true, TestWait.limit)
            DesktopAppState.setupWizardOpen = false
            compare(find(view, "setupReminder"), null)
        }

        function test_3_aFailedSendShowsAMultiLineBannerThatATapClears() {
            DesktopAppState.newConversation()
            const topBar = find(view, "topBar")
            const barY = topBar.mapToItem(view, 0, 0).y
            ChatRig.failSends("the agent could not start\nsecond line of the reason\nthird line")
            typeText("hello")
            keyClick(Qt.Key_Return)
            tryVerify(() => find(view, "errorBanner") !== null, TestWait.limit)
            const banner = find(view, "errorBanner")
            verify(banner.height > 30, "three lines: " + banner.height)
            tryVerify(() => topBar.mapToItem(view, 0, 0).y >= barY + banner.height - 1, TestWait.limit)
            // The failed send put the typed text back into the empty draft.
            tryCompare(find(view, "composerEditor"), "text", "hello", TestWait.limit)
            mouseClick(banner)
            compare(DesktopAppState.hasError, false)
            compare(find(view, "errorBanner"), null)
            tryVerify(() => topBar.mapToItem(view, 0, 0).y === barY, TestWait.limit)
            clearEditor()
        }

        function test_4_topBar() {
            DesktopAppState.newConversation()
            compare(find(view, "topTitle").text, "New Chat")
            compare(find(view, "topRuntime").text, "Online")
            compare(find(view, "topAgent").text, "Claude Code")
            openConversation("conv_t", [{ role: "user", text: "hi" }], false)
            compare(find(view, "topTitle").text, "Title conv_t")
            // The capsule follows the title (8 apart), the service state
            // keeps to the right edge.
            waitForFrame(view)
            const title = find(view, "topTitle")
            const capsule = find(view, "topAgentCapsule")
            const titleEnd = title.mapToItem(view, title.width, 0).x
            fuzzyCompare(capsule.mapToItem(view, 0, 0).x, titleEnd + 8, 1)
            const runtime = find(view, "topRuntime")
            const bar = find(view, "topBar")
            fuzzyCompare(runtime.mapToItem(bar, runtime.width, 0).x, bar.width, 1)
            verify(capsule.mapToItem(view, capsule.width, 0).x < runtime.mapToItem(view, 0, 0).x - 100)
            ChatRig.setConversation("conv_u", "", "claude-code", [{ role: "user", text: "x" }], false)
            verify(ChatRig.open("conv_u"))
            compare(find(view, "topTitle").text, "New Chat")
        }

        // A title is cut only when the bar has less room than its width:
        // titles of fractional widths at 1080 wide are shown whole.
        function test_4a_titleCutOnlyWithoutRoom() {
            let fractional = 0
            const titles = ["short one", "Fix the build", "Why is it slow?", "Refactor parser", "A", "lil mw",
                            "Notes on fonts", "Review i18n", "ssh keys", "Quick question"]
            for (let i = 0; i < titles.length; ++i) {
                ChatRig.setConversation("conv_w" + i, titles[i], "claude-code", [{ role: "user", text: "x" }], false)
                verify(ChatRig.open("conv_w" + i))
                const title = find(view, "topTitle")
                tryCompare(title, "text", titles[i], TestWait.limit)
                waitForFrame(view)
                if (title.implicitWidth !== Math.round(title.implicitWidth)) ++fractional
                verify(!title.truncated, titles[i] + " shown whole: " + title.width + " for " + title.implicitWidth)
                const hint = find(view, "workdirHint")
                if (hint) verify(!hint.truncated, "working-folder hint shown whole")
            }
            verify(fractional > 0, "some titles have a fractional width")
        }

        function test_5_greetingThenRowsByRole() {
            DesktopAppState.newConversation()
            verify(find(view, "landingGreeting") !== null)
            compare(find(view, "standbyText").text, "Claude Code on standby")
            compare(find(view, "messageList"), null)

            openConversation("conv_roles", [
                { role: "user", text: "question", createdAtMs: 1700000000000 },
                { role: "assistant", text: "# Answer\n\nSome **bold** text." },
                { role: "error", text: "it broke" },
                { role: "system", text: "note" },
                { role: "User", text: "drawn as markdown" },
            ], false)
            tryVerify(() => find(view, "messageList") !== null, TestWait.limit)
            compare(find(view, "landingGreeting"), null)
            compare(findAll(view, "bubbleText", []).length, 1)
            verify(find(view, "bubbleHeader") !== null)
            compare(findAll(view, "assistantRow", []).length, 2)
            compare(find(view, "errorRow").text, "it broke")
            compare(find(view, "systemRow").text, "note")
            compare(find(view, "thinkingRow"), null)
            compare(find(view, "stopButton"), null)
        }

        function test_6_busyShowsTheThinkingRowAndTheStopButton() {
            ChatRig.clearCalls()
            openConversation("conv_busy", [{ role: "user", text: "working?" }], true)
            tryVerify(() => find(view, "thinkingRow") !== null, TestWait.limit)
            verify(DesktopAppState.composer.showThinking)
            verify(!DesktopAppState.composer.isStreaming)
            verify(find(view, "stopButton") !== null)
            compare(find(view, "sendButton"), null)

            // Enter while busy sends nothing and keeps the text.
            typeText("later")
            keyClick(Qt.Key_Return)
            compare(sendCalls().length, 0)
            compare(find(view, "composerEditor").text, "later")

            mouseClick(find(view, "stopButton"))
            tryVerify(() => ChatRig.count("stopActiveCommand") === 1, TestWait.limit)
        }

        // Under the thinking row: the end marker, one pixel high, then the
        // list's 16 of padding; at the end the padding shows under it.
        function test_6a_endMarkerThenPadding() {
            openConversation("conv_end", [{ role: "user", text: "still there?" }], true)
            tryVerify(() => find(view, "thinkingRow") !== null, TestWait.limit)
            const list = find(view, "messageList")
            const thinking = find(view, "thinkingRow")
            const marker = find(view, "bottom")
            verify(marker !== null)
            compare(marker.height, 1)
            waitForFrame(view)
            const content = list.contentItem
            tryVerify(() => list.atYEnd, TestWait.limit)
            // The thinking row keeps its own 16 below its line.
            const rowEnd = thinking.mapToItem(content, 0, thinking.height).y
            const markerTop = marker.mapToItem(content, 0, 0).y
            compare(markerTop, rowEnd)
            compare(list.originY + list.contentHeight - (markerTop + 1), 16)
            ChatRig.setConversation("conv_end", "Title conv_end", "claude-code",
                                    [{ role: "user", text: "still there?" }], false)
            verify(ChatRig.refetch())
            tryVerify(() => find(view, "thinkingRow") === null, TestWait.limit)
        }

        // The list first shows at its end without animation; a later
        // change scrolls to the end with an animation.
        function test_6b_listFollowsTheEnd() {
            const many = []
            for (let i = 0; i < 40; ++i) many.push({ role: i % 2 ? "assistant" : "user", text: "message " + i })
            DesktopAppState.newConversation()
            tryVerify(() => find(view, "messageList") === null, TestWait.limit)
            openConversation("conv_long", many, false)
            tryVerify(() => find(view, "messageList") !== null, TestWait.limit)
            const list = find(view, "messageList")
            tryVerify(() => list.atYEnd, TestWait.limit)
            compare(list.animatedScrolls, 0)

            many.push({ role: "assistant", text: "one more\n\nwith a second paragraph" })
            ChatRig.setConversation("conv_long", "Title conv_long", "claude-code", many, false)
            verify(ChatRig.refetch())
            tryVerify(() => list.animatedScrolls > 0, TestWait.limit)
            tryVerify(() => list.atYEnd, TestWait.limit)
        }

        // A conversation shown in a list made earlier (for the thinking row
        // of an agent busy in a new chat) shows at its end at once, and its
        // next change eases to the end like any other: its first showing
        // ends when the event loop turns.
        function test_6b2_aListMadeEarlierEasesTheNextChange() {
            const rows = []
            for (let i = 0; i < 40; ++i) rows.push({ role: i % 2 ? "assistant" : "user", text: "message " + i })
            ChatRig.setConversation("conv_later", "Title conv_later", "claude-code", rows, false)
            DesktopAppState.newConversation()
            ChatRig.setTerminalStatus("claude-code", "running")
            DesktopAppState.refreshTerminal()
            tryVerify(() => find(view, "thinkingRow") !== null, TestWait.limit)
            const list = find(view, "messageList")
            verify(list !== null)
            verify(ChatRig.open("conv_later"))
            tryVerify(() => list.conversationId === "conv_later" && list.count === rows.length, TestWait.limit)
            compare(find(view, "messageList"), list, "the list made for the thinking row shows the conversation")
            tryVerify(() => list.atYEnd, TestWait.limit)
            waitForFrame(view)
            const animated = list.animatedScrolls

            rows.push({ role: "assistant", text: "a new answer\n\nwith a second paragraph" })
            ChatRig.setConversation("conv_later", "Title conv_later", "claude-code", rows, false)
            verify(ChatRig.refetch())
            tryVerify(() => list.count === rows.length, TestWait.limit)
            tryVerify(() => list.animatedScrolls > animated, TestWait.limit, "the new message eases into view")
            tryVerify(() => list.atYEnd, TestWait.limit)

            ChatRig.setTerminalStatus("claude-code", "idle")
            DesktopAppState.refreshTerminal()
            tryVerify(() => !DesktopAppState.composer.showThinking, TestWait.limit)
        }

        // A long conversation of Markdown answers opens with its end marker
        // at the bottom edge (16 of padding under it), also when opened again.
        function test_6c_longConversationOpensAtItsEnd() {
            const rows = []
            for (let i = 0; i < 30; ++i) {
                rows.push({ role: "user", text: "Question " + i + ": how does part " + i + " work?" })
                rows.push({ role: "assistant", text: "## Part " + i + "\n\nIt works in **three** steps:\n\n"
                            + "1. read the input\n2. check it\n3. write `out_" + i + ".txt`\n\n"
                            + "```\nrun --part " + i + "\nrun --check\n```\n\n> Keep the old file.\n\n"
                            + "A last paragraph long enough to wrap over more than one line in the column, "
                            + "so that the estimated heights of rows not yet made are wrong." })
            }
            const atEnd = () => {
                const list = find(view, "messageList")
                const marker = find(view, "bottom")
                if (!list || !marker || list.moving) return false
                return Math.abs(marker.mapToItem(list, 0, 1).y - (list.height - 16)) < 1
            }
            const settledAtEnd = () => {
                tryVerify(atEnd, TestWait.limit, "the end marker at the bottom edge")
                waitForFrame(view)
                verify(atEnd(), "the end marker stays at the bottom edge")
            }
            DesktopAppState.newConversation()
            tryVerify(() => find(view, "messageList") === null, TestWait.limit)
            openConversation("conv_md", rows, false)
            tryVerify(() => find(view, "messageList") !== null && find(view, "messageList").count === 60, TestWait.limit)
            settledAtEnd()
            openConversation("conv_other", [{ role: "user", text: "elsewhere" }], false)
            verify(ChatRig.open("conv_md"))
            tryVerify(() => find(view, "messageList") !== null && find(view, "messageList").count === 60, TestWait.limit)
            settledAtEnd()
        }

        // A long conversation opened from a new chat shows at its end in its
        // first frame, without a scroll: with the agent idle (the list is made
        // for the rows) and with the agent busy in the new chat (the list
        // exists already for the thinking row, and the flags change with the
        // rows), with and without a held command's card read with the rows.
        function test_6c2_aConversationShowsAtItsEndInItsFirstFrame_data() {
            return [{ tag: "idle", busy: false, held: false }, { tag: "busy", busy: true, held: false },
                    { tag: "idle, a command held", busy: false, held: true },
                    { tag: "busy, a command held", busy: true, held: true }]
        }
        function test_6c2_aConversationShowsAtItsEndInItsFirstFrame(data) {
            const rows = []
            for (let i = 0; i < 25; ++i) {
                rows.push({ role: "user", text: "Question " + i + ": what does step " + i + " do?" })
                rows.push({ role: "assistant", text: "## Step " + i + "\n\nIt reads the input, checks it and "
                            + "writes `out_" + i + ".txt`.\n\n- one\n- two\n\n```\nrun --step " + i + "\n```" })
            }
            ChatRig.setConversation("conv_far", "Title conv_far", "claude-code", rows, false)
            ChatRig.setApprovals("conv_far", data.held ? [{ id: "apv_far", text: "rm -rf out", reasons: ["rm -rf"] }] : [])
            DesktopAppState.newConversation()
            ChatRig.setTerminalStatus("claude-code", data.busy ? "running" : "idle")
            DesktopAppState.refreshTerminal()
            if (data.busy) {
                tryVerify(() => find(view, "thinkingRow") !== null, TestWait.limit)
            } else {
                tryVerify(() => !DesktopAppState.composer.showThinking && find(view, "messageList") === null, TestWait.limit)
            }
            waitForFrame(view)
            const window = view.Window.window
            let first = null
            const onFrame = () => {
                const list = find(view, "messageList")
                if (first !== null || !list || list.count !== rows.length) return
                first = { list: list, y: list.contentY, end: list.endY, animated: list.animatedScrolls }
            }
            const earlier = find(view, "messageList")
            const animatedBefore = earlier ? earlier.animatedScrolls : 0
            window.frameSwapped.connect(onFrame)
            verify(ChatRig.open("conv_far"))
            tryVerify(() => first !== null, TestWait.limit, "a frame with the conversation's rows")
            waitForFrame(view)
            window.frameSwapped.disconnect(onFrame)
            const list = find(view, "messageList")
            verify(list.endY > list.height, "the rows do not fit: there is a scroll to make")
            compare(first.list, list)
            compare(first.animated - (earlier === list ? animatedBefore : 0), 0)
            verify(Math.abs(first.y - first.end) < 1, "first frame at " + first.y + ", its end at " + first.end)
            compare(list.animatedScrolls - (earlier === list ? animatedBefore : 0), 0)
            verify(Math.abs(list.contentY - list.endY) < 1)

            if (data.held) tryVerify(() => find(view, "pendingApprovalCard") !== null, TestWait.limit)
            ChatRig.setApprovals("conv_far", [])
            ChatRig.setTerminalStatus("claude-code", "idle")
            DesktopAppState.refreshTerminal()
            tryVerify(() => !DesktopAppState.composer.showThinking && !DesktopAppState.composer.isStreaming, TestWait.limit)
        }

        // Escape closes a composer picker and the directory filter, whatever
        // had the focus before they opened.
        function test_6d_escapeClosesThePickers_data() {
            return [
                { tag: "agent picker", trigger: "agentPicker", popover: "dropdownPopover" },
                { tag: "approval picker", trigger: "approvalPicker", popover: "dropdownPopover" },
                { tag: "directory filter", trigger: "dirFilterMenu", popover: "dirFilterPopover" },
            ]
        }
        function test_6d_escapeClosesThePickers(data) {
            openConversation("conv_esc", [{ role: "user", text: "hi" }], false)
            find(view, "composerEditor").forceActiveFocus()
            const trigger = find(view, data.trigger)
            verify(trigger)
            const popover = findChild(trigger, data.popover)
            verify(popover)
            waitForFrame(view)
            mouseClick(trigger)
            tryCompare(popover, "opened", true, TestWait.limit)
            keyClick(Qt.Key_Escape)
            tryCompare(popover, "visible", false, TestWait.limit)
        }

        function test_7_composerKeys_data() {
            return [
                { tag: "Return sends", key: Qt.Key_Return, modifiers: Qt.NoModifier, text: "hello", sent: "hello", left: "" },
                { tag: "keypad Enter sends", key: Qt.Key_Enter, modifiers: Qt.KeypadModifier, text: "pad", sent: "pad", left: "" },
                { tag: "trimmed before sending", key: Qt.Key_Return, modifiers: Qt.NoModifier, text: "  both  ", sent: "both", left: "" },
                { tag: "Shift+Return breaks the line", key: Qt.Key_Return, modifiers: Qt.ShiftModifier, text: "a", sent: "", left: "a\n" },
                { tag: "blank stays as typed", key: Qt.Key_Return, modifiers: Qt.NoModifier, text: "   ", sent: "", left: "   " },
            ]
        }
        function test_7_composerKeys(data) {
            openConversation("conv_keys", [{ role: "user", text: "before" }], false)
            clearEditor()
            ChatRig.clearCalls()
            typeText(data.text)
            keyClick(data.key, data.modifiers)
            const editor = find(view, "composerEditor")
            if (data.sent !== "") {
                tryVerify(() => sendCalls().length === 1, TestWait.limit)
                verify(sendCalls()[0].startsWith("sendCommand " + data.sent + " conv=conv_keys"), sendCalls()[0])
            } else {
                wait(0)
                compare(sendCalls().length, 0)
            }
            tryCompare(editor, "text", data.left, TestWait.limit)
            compare(DesktopAppState.composer.draftText, data.left)
            clearEditor()
        }

        function test_8_sendButtonFollowsTheDraft() {
            openConversation("conv_btn", [{ role: "user", text: "before" }], false)
            clearEditor()
            const button = find(view, "sendButton")
            verify(!button.enabled)
            typeText(" ")
            keyClick(Qt.Key_Return, Qt.ShiftModifier)
            compare(DesktopAppState.composer.draftText, " \n")
            verify(!button.enabled)
            clearEditor()
            typeText("go")
            verify(button.enabled)
            ChatRig.clearCalls()
            mouseClick(button)
            tryVerify(() => sendCalls().length === 1, TestWait.limit)
            tryCompare(find(view, "composerEditor"), "text", "", TestWait.limit)
        }

        // In a narrow card the placeholder wraps onto more lines, whole,
        // from where the first typed character appears (14 down, 16 in).
        function test_8a_placeholderWrapsWhole() {
            openConversation("conv_narrow", [{ role: "user", text: "before" }], false)
            clearEditor()
            const composer = createTemporaryObject(narrowComposerComponent, root)
            const input = findChild(composer, "composerInput")
            const placeholder = findChild(composer, "composerPlaceholder")
            verify(placeholder.visible)
            compare(placeholder.text, "Message Claude Code, or send from phone / watch\u2026")
            compare(placeholder.x, 16)
            compare(placeholder.y, 14)
            compare(placeholder.width, input.width - 16)
            verify(placeholder.lineCount > 1, "lines: " + placeholder.lineCount)
            verify(!placeholder.truncated)
            verify(placeholder.y + placeholder.contentHeight <= input.height,
                   placeholder.contentHeight + " in " + input.height)
        }

        // The focused card's stroke is the primary colour at 0.45 as seen
        // over the card's own fill (#CEB5A3), an opaque colour, so the shadow
        // beneath the card does not show through it.
        function test_8ab_focusedStrokeOverTheCardsFill() {
            DesktopAppState.newConversation()
            const editor = find(view, "composerEditor")
            const card = find(view, "composerCard")
            editor.forceActiveFocus()
            tryVerify(() => editor.activeFocus, TestWait.limit)
            const stroke = card.border.color
            const near = (value, wanted) => Math.abs(Math.round(value * 255) - wanted) <= 1
            verify(near(stroke.r, 0xCE) && near(stroke.g, 0xB5) && near(stroke.b, 0xA3) && stroke.a === 1,
                   String(stroke))
            editor.focus = false
            tryVerify(() => !editor.activeFocus, TestWait.limit)
            compare(card.border.color, Latte.inputBorder)
        }

        // At the window's narrowest the composer column keeps inside its
        // width: the pickers and the folder bar cut their labels, the input
        // and the toolbar row stay in the card, the placeholder wraps in it.
        function test_8aa_narrowComposerKeepsInsideItsColumn() {
            DesktopAppState.newConversation()
            clearEditor()
            view.width = 520
            waitForFrame(view)
            const composer = find(view, "composer")
            const right = (item) => item.mapToItem(composer, item.width, 0).x
            tryCompare(composer, "width", 276, TestWait.limit)
            const input = find(view, "composerInput")
            tryCompare(input, "width", composer.width, TestWait.limit)
            verify(right(find(view, "sendButton")) <= composer.width - 8, right(find(view, "sendButton")))
            verify(right(find(view, "composerToolbar")) <= composer.width - 8)
            const cut = ["agentPicker", "approvalPicker"].map(n => find(view, n))
                .filter(p => findChild(p, "dropdownLabel").truncated)
            verify(cut.length > 0, "no picker label was cut")
            const placeholder = find(view, "composerPlaceholder")
            verify(right(placeholder) <= composer.width)
            verify(placeholder.lineCount > 1)
            verify(!placeholder.truncated)
            const bar = find(view, "workdirButton")
            const unset = find(view, "workdirUnset")
            verify(unset.mapToItem(bar, unset.width, 0).x <= bar.width - 12,
                   unset.mapToItem(bar, unset.width, 0).x + " in " + bar.width)
            view.width = 1080
            tryCompare(composer, "width", 704, TestWait.limit)
            for (const name of ["agentPicker", "approvalPicker"]) {
                const label = findChild(find(view, name), "dropdownLabel")
                tryVerify(() => !label.truncated, TestWait.limit, name + " " + label.width + " of " + label.implicitWidth)
            }
        }

        // The insertion point is drawn in the primary colour, not the
        // text's, and shows while the editor has the focus.
        function test_8b_composerInsertionPointIsPrimary() {
            openConversation("conv_cursor", [{ role: "user", text: "before" }], false)
            clearEditor()
            const editor = find(view, "composerEditor")
            editor.forceActiveFocus()
            typeText("ab")
            const cursor = findChild(editor, "textCursor")
            verify(cursor !== null)
            verify(Qt.colorEqual(cursor.color, Latte.primary), String(cursor.color))
            verify(!Qt.colorEqual(cursor.color, editor.color))
            tryVerify(() => cursor.visible, TestWait.limit)
            fuzzyCompare(cursor.x, editor.cursorRectangle.x, 0.5)
            clearEditor()
        }

        function test_9_draftsFollowTheConversation() {
            openConversation("conv_d1", [{ role: "user", text: "one" }], false)
            clearEditor()
            typeText("typed here")
            openConversation("conv_d2", [{ role: "user", text: "two" }], false)
            tryCompare(find(view, "composerEditor"), "text", "", TestWait.limit)
            verify(ChatRig.open("conv_d1"))
            tryCompare(find(view, "composerEditor"), "text", "typed here", TestWait.limit)
            typeText("!")
            compare(DesktopAppState.composer.draftText, "typed here!")
            clearEditor()
        }

        function test_9b_approvalCardDecides_data() {
            return [
                { tag: "approve", button: "pendingApprove", action: "approve" },
                { tag: "deny", button: "pendingDeny", action: "deny" },
                { tag: "always", button: "pendingAlways", action: "always_approve" },
            ]
        }
        function test_9b_approvalCardDecides(data) {
            ChatRig.setApprovals("conv_apv", [{ id: "apv_1", text: "rm -rf /tmp/x", reasons: ["rm -rf"] }])
            openConversation("conv_apv", [{ role: "user", text: "clean up" }], false)
            tryVerify(() => find(view, "pendingApprovalCard") !== null, TestWait.limit)
            compare(find(view, "pendingTitle").text, "Waiting for approval")
            compare(find(view, "pendingText").text, "rm -rf /tmp/x")
            ChatRig.clearCalls()
            mouseClick(find(view, data.button))
            tryVerify(() => ChatRig.count("decideApproval apv_1 " + data.action) === 1, TestWait.limit)
            ChatRig.setApprovals("conv_apv", [])
        }
    }
}
