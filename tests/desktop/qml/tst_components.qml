import QtQuick
import QtTest
import Quorvane.Desktop
import Quorvane.Test

Item {
    id: root
    width: 600
    height: 400

    Component { id: dotComponent; RuntimeDot {} }
    Component { id: lineComponent; LSelectableLine { width: 120 } }
    Component { id: buttonComponent; LatteButton { text: "Go" } }
    Component { id: badgeComponent; LatteBadge {} }
    Component {
        id: hoverComponent
        Item {
            width: 120; height: 30
            property alias highlight: hl
            HoverHighlight { id: hl; anchors.fill: parent }
        }
    }
    Component {
        id: metaComponent
        RowMeta {
            property alias first: firstBadge
            property alias second: secondBadge
            LatteBadge { id: firstBadge; text: "responses" }
            KeyBadge { id: secondBadge; hasKey: true }
        }
    }
    Component { id: spinnerComponent; LatteSpinner {} }
    Component {
        id: textRowComponent
        TextRow {
            property alias name: nameText
            property alias badge: badgeItem
            property alias note: noteText
            spacing: 8
            height: 40
            LText { id: nameText; text: "Acme"; TextRow.givesWay: true; TextRow.floor: 20; elide: Text.ElideMiddle }
            LatteBadge { id: badgeItem; text: "kept" }
            LText { id: noteText; text: "note"; font: LatteFont.font10 }
        }
    }
    Component {
        id: nodeRowComponent
        WizardNodeVersionRow {
            width: 500
            version: "v22.11.0"; rawVersion: "22.11.0"; isActive: false; isDefault: false; compatible: true
            source: "nvm"; trailing: "switching"; useEnabled: false; controller: null
        }
    }
    Component { id: linkButtonComponent; WizardLinkButton { width: 320; text: "Open the guide" } }
    Component { id: stretchedButtonComponent; LatteButton { width: 320; text: "Choose" } }
    Component {
        id: tableComponent
        MarkdownTable { width: 300; header: ["A", "B"]; rows: [["1", "2"], ["3", "4"], ["5"]] }
    }
    Component {
        id: flowComponent
        FlowRow {
            id: flow
            property var widths: []
            spacing: 8
            Repeater {
                model: flow.widths.length
                Rectangle {
                    required property int index
                    width: flow.widths[index]
                    height: 20
                }
            }
        }
    }

    TestCase {
        name: "SharedViews"
        when: windowShown

        // Asks the window for a frame and waits until it is drawn: what the
        // views show now is on the screen.
        function waitForFrame(item) {
            item.Window.window.update()
            verify(waitForRendering(item, TestWait.limit), "the window drew a frame")
        }

        function colorsEqual(a, b) {
            return Math.abs(a.r - b.r) < 0.002 && Math.abs(a.g - b.g) < 0.002
                && Math.abs(a.b - b.b) < 0.002 && Math.abs(a.a - b.a) < 0.002
        }

        function test_runtimeDotColours_data() {
            return [
                { tag: "online", state: "online", colour: Latte.success },
                { tag: "starting", state: "starting",
                  colour: Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.55) },
                { tag: "offline", state: "offline", colour: Latte.destructive },
                { tag: "idle", state: "idle", colour: Latte.destructive },
                { tag: "letter case counts", state: "Online", colour: Latte.destructive },
            ]
        }
        function test_runtimeDotColours(data) {
            const dot = createTemporaryObject(dotComponent, root, { runtimeState: data.state })
            verify(colorsEqual(dot.color, data.colour), dot.color + " vs " + data.colour)
        }

        function test_dotPulsesOnlyWhenItAppearsStarting() {
            const starting = createTemporaryObject(dotComponent, root, { runtimeState: "starting" })
            verify(starting.pulse)
            const later = createTemporaryObject(dotComponent, root, { runtimeState: "offline" })
            verify(!later.pulse)
            compare(later.opacity, 1)
            later.runtimeState = "starting"
            verify(!later.pulse)
            compare(later.opacity, 0.25)
            // Coming on screen again while starting: now it pulses.
            later.visible = false
            later.visible = true
            verify(later.pulse)
        }

        // A dot made while hidden (the panel popup's content) checks the
        // state each time it is shown.
        function test_hiddenDotPulsesWhenShownStarting() {
            const holder = createTemporaryQmlObject("import QtQuick; Item { visible: false }", root)
            const dot = createTemporaryObject(dotComponent, holder, { runtimeState: "idle" })
            dot.runtimeState = "starting"
            verify(!dot.pulse)
            holder.visible = true
            verify(dot.pulse)
            holder.visible = false
            dot.runtimeState = "online"
            holder.visible = true
            verify(!dot.pulse)
            compare(dot.opacity, 1)
        }

        // A value too long for its line is cut in the middle and can still
        // be selected whole: a press shows it all, ready to select.
        function test_selectableLineCutsAndSelects() {
            const whole = "ada-thinkpad-x1-carbon-gen11-build-workstation.example"
            const line = createTemporaryObject(lineComponent, root, { text: whole })
            const input = findChild(line, "selectableLineInput")
            verify(line.cut)
            verify(input.text !== whole && input.text.indexOf("\u2026") > 0, input.text)
            verify(input.text.startsWith("ada") && input.text.endsWith("example"), input.text)
            compare(line.implicitWidth > line.width, true)
            mouseClick(line)
            compare(input.text, whole)
            input.selectAll()
            compare(input.selectedText, whole)
            input.focus = false
            verify(line.cut)

            const fits = createTemporaryObject(lineComponent, root, { text: "ada" })
            verify(!fits.cut)
            compare(findChild(fits, "selectableLineInput").text, "ada")
        }

        function test_buttonMetrics_data() {
            return [
                { tag: "regular", size: LatteButton.Regular, h: 12, v: 5, radius: 8 },
                { tag: "icon", size: LatteButton.Icon, h: 6, v: 6, radius: 7 },
            ]
        }
        function test_buttonMetrics(data) {
            const button = createTemporaryObject(buttonComponent, root, { size: data.size })
            compare(button.leftPadding, data.h)
            compare(button.rightPadding, data.h)
            compare(button.topPadding, data.v)
            compare(button.bottomPadding, data.v)
            compare(button.background.radius, data.radius)
        }

        function test_buttonFills_data() {
            return [
                { tag: "ghost", variant: LatteButton.Ghost, rest: Qt.rgba(0, 0, 0, 0), pressed: Latte.accent, border: 0 },
                { tag: "outline", variant: LatteButton.Outline, rest: Latte.background, pressed: Latte.background, border: 1 },
                { tag: "primary", variant: LatteButton.Primary, rest: Latte.primary, pressed: Latte.primary, border: 0 },
            ]
        }
        function test_buttonFills(data) {
            const button = createTemporaryObject(buttonComponent, root, { variant: data.variant })
            verify(colorsEqual(button.background.color, data.rest))
            compare(button.background.border.width, data.border)
            mousePress(button)
            verify(button.down)
            verify(colorsEqual(button.background.color, data.pressed))
            compare(button.opacity, data.variant === LatteButton.Primary ? 0.9 : 1)
            mouseRelease(button)
            verify(colorsEqual(button.background.color, data.rest))
        }

        function test_hoverHighlight_data() {
            return [ { tag: "enabled", enabled: true }, { tag: "disabled", enabled: false } ]
        }
        function test_hoverHighlight(data) {
            const row = createTemporaryObject(hoverComponent, root)
            row.highlight.highlightEnabled = data.enabled
            mouseMove(row, 10, 10)
            tryVerify(function() { return row.highlight.hovering }, TestWait.limit)
            verify(colorsEqual(row.highlight.color, data.enabled ? Latte.accent : Qt.rgba(0, 0, 0, 0)))
            mouseMove(root, 500, 380)
            tryVerify(function() { return !row.highlight.hovering }, TestWait.limit)
            verify(colorsEqual(row.highlight.color, Qt.rgba(0, 0, 0, 0)))
        }

        function findAllNamed(item, name, out) {
            if (item.objectName === name) out.push(item)
            for (let i = 0; i < item.children.length; ++i) findAllNamed(item.children[i], name, out)
            return out
        }
        function xIn(item, ancestor) { return item.mapToItem(ancestor, 0, 0).x }

        // A provider row's second line: the value takes its own width and
        // the badges follow it 8 apart, the free space after them; only a
        // line too narrow for all cuts the value, in its middle.
        function test_rowMetaValueTakesItsOwnWidth_data() {
            return [
                { tag: "room to spare", width: 600, value: "https://api.deepseek.com/v1", cut: false },
                { tag: "no value", width: 600, value: "\u2014", cut: false },
                { tag: "too narrow", width: 260, value: "https://gateway.build-team.internal.example.com/anthropic/v1", cut: true },
            ]
        }
        function test_rowMetaValueTakesItsOwnWidth(data) {
            const meta = createTemporaryObject(metaComponent, root, { width: data.width, value: data.value })
            waitForItemPolished(meta)
            const value = findChild(meta, "metaValue")
            compare(value.truncated, data.cut)
            // Whole pixels: a text is never given a fraction less than its width.
            if (!data.cut) verify(value.width >= value.implicitWidth && value.width < value.implicitWidth + 1)
            else verify(value.width < value.implicitWidth)
            fuzzyCompare(xIn(meta.first, meta), value.x + value.width + 8, 0.5)
            fuzzyCompare(xIn(meta.second, meta), xIn(meta.first, meta) + meta.first.width + 8, 0.5)
            // Natural sizes (the layout rounds to whole pixels).
            fuzzyCompare(meta.first.width, meta.first.implicitWidth, 1)
            fuzzyCompare(meta.second.width, meta.second.implicitWidth, 1)
            verify(xIn(meta.second, meta) + meta.second.width <= meta.width + 0.5)
        }

        // A line of texts places what is shown 8 apart, centred, and shares
        // its room again when a text changes or one is hidden: only the
        // text marked to give way is cut, and only when the line lacks room.
        function test_textRowFollowsItsTexts() {
            const row = createTemporaryObject(textRowComponent, root, { width: 300 })
            waitForItemPolished(row)
            const whole = (item) => item.width >= item.implicitWidth && item.width < item.implicitWidth + 1
            verify(whole(row.name) && whole(row.badge) && whole(row.note))
            compare(row.badge.x, row.name.x + row.name.width + 8)
            compare(row.note.x, row.badge.x + row.badge.width + 8)
            compare(row.badge.y, Math.round((row.height - row.badge.height) / 2))
            fuzzyCompare(row.naturalWidth, row.note.x + row.note.width, 0.01)
            // A longer name: cut to the room the others leave.
            row.name.text = "Acme Corporation Internal Gateway for Research and Development"
            waitForItemPolished(row)
            verify(row.name.truncated)
            compare(row.name.width, row.width - row.badge.width - row.note.width - 16)
            verify(whole(row.badge) && whole(row.note))
            compare(row.note.x + row.note.width, row.width)
            // The badge hidden: its room goes to the name, no gap is left.
            row.badge.visible = false
            waitForItemPolished(row)
            compare(row.note.x, row.name.x + row.name.width + 8)
            compare(row.name.width, row.width - row.note.width - 8)
            // Shown again, and the line widened: the name whole once more.
            row.badge.visible = true
            row.width = row.naturalWidth
            waitForItemPolished(row)
            verify(!row.name.truncated && whole(row.name) && whole(row.badge))
        }

        // A button stretched wider than its label: the wizard's link
        // buttons centre it; others keep it at the leading edge.
        function test_stretchedButtonLabel_data() {
            return [
                { tag: "wizard link", component: linkButtonComponent, centred: true },
                { tag: "plain", component: stretchedButtonComponent, centred: false },
            ]
        }
        function test_stretchedButtonLabel(data) {
            const button = createTemporaryObject(data.component, root)
            const label = findChild(button, "buttonLabel")
            verify(label.width < button.availableWidth)
            const x = xIn(label, button)
            if (data.centred) fuzzyCompare(x + label.width / 2, button.width / 2, 1)
            else compare(x, button.leftPadding)
        }

        // Every row draws its rule over its own bottom pixel, the last row
        // too: a row is as tall as its cells, with no pixel added for the
        // rule, and the rows end where the table does. The last rule keeps
        // inside the outline's rounded corners: the table draws nothing
        // outside them.
        function test_tableRowsCarryTheirRules() {
            const table = createTemporaryObject(tableComponent, root)
            const rules = findAllNamed(table, "tableRowRule", [])
            compare(rules.length, 4)
            // The rows are placed at the next polish.
            tryVerify(() => rules[3].mapToItem(table, 0, 0).y === table.height - 1, TestWait.limit,
                      "last rule at " + rules[3].mapToItem(table, 0, 0).y + " of " + table.height)
            let rowsHeight = 0
            for (let i = 0; i < rules.length; ++i) {
                const rule = rules[i]
                let row = rule.parent
                while (row.objectName !== "tableRow") row = row.parent
                verify(rule.visible, "rule " + i)
                compare(rule.height, 1)
                compare(rule.width, table.width)
                compare(rule.mapToItem(row, 0, 0).y, row.height - 1, "rule " + i)
                let cells = 0
                for (const text of findAllNamed(row, "tableCellText", []))
                    cells = Math.max(cells, text.height + 12)
                compare(row.height, Math.ceil(cells), "row " + i)
                rowsHeight += row.height
            }
            compare(table.height, rowsHeight)

            waitForFrame(table)
            const image = grabImage(root)
            const clear = image.pixel(table.width + 20, 2)
            const w = table.width
            const h = table.height
            for (const [x, y] of [[0, 0], [1, 0], [0, 1], [w - 1, 0], [w - 2, 0],
                                  [0, h - 1], [1, h - 1], [0, h - 2], [w - 1, h - 1], [w - 2, h - 1]]) {
                verify(Qt.colorEqual(image.pixel(x, y), clear), "corner pixel " + x + "," + y + ": " + image.pixel(x, y))
            }
            // Along the straight part the last rule lies under the outline.
            verify(!Qt.colorEqual(image.pixel(w / 2, h - 1), clear))
        }

        function test_badgeStaysOnOneLine() {
            const badge = createTemporaryObject(badgeComponent, root,
                { text: "a long badge text that would wrap in a narrow place", width: 40 })
            const label = badge.children[0]
            compare(label.lineCount, 1)
        }

        function test_flowRowMatchesTheRowRules_data() {
            return [
                { tag: "exact fit", width: 136, widths: [40, 40, 40], xs: [0, 48, 96], ys: [0, 0, 0] },
                { tag: "one short", width: 135, widths: [40, 40, 40], xs: [0, 48, 0], ys: [0, 0, 28] },
                { tag: "overflow alone", width: 200, widths: [50, 300, 50], xs: [0, 0, 0], ys: [0, 28, 56] },
            ]
        }
        function test_flowRowMatchesTheRowRules(data) {
            const flow = createTemporaryObject(flowComponent, root, { width: data.width, widths: data.widths })
            flow.forceLayout()
            for (let i = 0; i < data.widths.length; ++i) {
                compare(flow.children[i].x, data.xs[i], "x of " + i)
                compare(flow.children[i].y, data.ys[i], "y of " + i)
            }
        }

        function test_flowRowWithoutWidthIsOneRow() {
            const flow = createTemporaryObject(flowComponent, root, { widths: [50, 60, 70] })
            flow.forceLayout()
            compare(flow.implicitWidth, 50 + 8 + 60 + 8 + 70)
            compare(flow.implicitHeight, 20)
            compare(flow.children[2].y, 0)
        }
    
        // The pixels of `item`, as the window shows it, that differ from
        // its top-left corner, which lies outside the spinner's ring.
        function drawnPixels(item) {
            const image = grabImage(root)
            const at = item.mapToItem(root, 0, 0)
            const px = (x, y) => image.pixel(Math.round(at.x) + x, Math.round(at.y) + y)
            const corner = px(0, 0)
            let drawn = 0
            for (let x = 0; x < Math.floor(item.width); ++x) {
                for (let y = 0; y < Math.floor(item.height); ++y) {
                    const c = px(x, y)
                    if (Math.abs(c.r - corner.r) + Math.abs(c.g - corner.g) + Math.abs(c.b - corner.b) > 0.3) ++drawn
                }
            }
            return drawn
        }

        function test_spinnerDrawsAtSmallSizes_data() {
            return [{ tag: "14 px", size: 14 }, { tag: "22 px", size: 22 }]
        }
        function test_spinnerDrawsAtSmallSizes(data) {
            const spinner = createTemporaryObject(spinnerComponent, root, { width: data.size, height: data.size })
            verify(spinner.running)
            waitForFrame(spinner)
            verify(drawnPixels(spinner) >= data.size, "the ring is drawn: " + drawnPixels(spinner))
        }

        // The Node version row while its switch runs: the spinner draws.
        function test_nodeSwitchShowsItsSpinner() {
            const row = createTemporaryObject(nodeRowComponent, root)
            const spinner = findChild(row, "nodeSwitchSpinner")
            verify(spinner && spinner.visible)
            tryVerify(() => spinner.width === 14, TestWait.limit)
            waitForFrame(spinner)
            verify(drawnPixels(spinner) >= 14, "the ring is drawn: " + drawnPixels(spinner))
        }
}
}
