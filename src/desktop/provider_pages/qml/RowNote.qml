import QtQuick
import Quorvane.Desktop

// A text of a provider row's meta line that gives way with its badges (a
// model id): at its own width while the line holds it, else cut in its
// middle, down to 28.
MiddleText {
    TextRow.givesWay: true
    TextRow.order: 1
    TextRow.floor: 28
}
