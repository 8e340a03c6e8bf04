import QtQuick
import Quorvane.Desktop

// Text coloured by the service state, like RuntimeDot.
LText {
    property string runtimeState: ""

    color: runtimeState === "online" ? Latte.success
         : runtimeState === "starting"
           ? Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.75)
           : Latte.destructive
}
