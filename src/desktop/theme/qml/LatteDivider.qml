import QtQuick
import Quorvane.Desktop

// A one-pixel line in the border colour; `opacity` sets its strength.
Rectangle {
    implicitHeight: 1
    height: 1
    color: Latte.border
}
