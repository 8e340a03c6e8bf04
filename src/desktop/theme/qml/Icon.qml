import QtQuick
import QtQuick.Window
import Quorvane.Desktop

// A bundled icon by name ("wand.and.stars"), tinted `color`, `size` pixels
// square. A colour's alpha becomes the item's opacity.
Image {
    id: icon

    property string name: ""
    property color color: Latte.foreground
    property real size: 14

    function hex(c) {
        function two(v) {
            const s = Math.round(v * 255).toString(16)
            return s.length < 2 ? "0" + s : s
        }
        return "#" + two(c.r) + two(c.g) + two(c.b)
    }

    width: size
    height: size
    fillMode: Image.PreserveAspectFit
    smooth: true
    opacity: color.a
    sourceSize: Qt.size(Math.ceil(size * Screen.devicePixelRatio),
                        Math.ceil(size * Screen.devicePixelRatio))
    source: name !== "" ? "image://icon/" + name + "?color=" + hex(color) : ""
}
