import QtQuick
import Quorvane.Desktop

// A soft shadow under a rounded card: place it behind the card with the
// card's geometry (anchors.fill: card; z below it). Drawn as layered
// translucent rounded rectangles, so it works on every scene-graph backend.
// Every layer covers the card's edge, so there the shadow has the token's
// opacity; outwards fewer layers overlap and it fades. The layers are drawn
// together into one picture, each a quarter opaque (faint layers would lose
// most of their colour to 8-bit rounding, one by one), and that picture is
// laid over the page at the opacity that gives the token's at the edge.
Item {
    id: shadow

    property latteShadowSpec spec: Latte.shadowPanel
    property real cornerRadius: 12
    property int layers: 8

    readonly property real layerOpacity: 0.25
    // How far the layers reach past the card on each side.
    readonly property real reach: shadow.spec.radius / 2 + Math.max(Math.abs(shadow.spec.x), Math.abs(shadow.spec.y)) + 1

    // The layers' picture, as large as the farthest layer.
    Item {
        id: picture
        x: -shadow.reach
        y: -shadow.reach
        width: shadow.width + 2 * shadow.reach
        height: shadow.height + 2 * shadow.reach
        opacity: shadow.spec.color.a / (1 - Math.pow(1 - shadow.layerOpacity, shadow.layers))
        layer.enabled: true

        Repeater {
            model: shadow.layers
            Rectangle {
                id: layer
                required property int index
                readonly property real spread: shadow.spec.radius * (layer.index + 1) / shadow.layers / 2
                x: shadow.reach + shadow.spec.x - layer.spread
                y: shadow.reach + shadow.spec.y - layer.spread
                width: shadow.width + 2 * layer.spread
                height: shadow.height + 2 * layer.spread
                radius: shadow.cornerRadius + layer.spread
                color: Qt.rgba(shadow.spec.color.r, shadow.spec.color.g, shadow.spec.color.b, shadow.layerOpacity)
            }
        }
    }
}
