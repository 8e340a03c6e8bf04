import QtQuick

// Children left to right in their own sizes, wrapping like words; the same
// spacing between neighbours and between lines. A child wider than the row
// stands alone on its line.
Flow {
    spacing: 6
}
