import QtQuick
import Quorvane.Desktop

// Whether a provider has an API key; the key itself is never shown. It
// keeps its width in its line (a TextRow cuts only what is marked to give
// way).
LatteBadge {
    property bool hasKey: false
    variant: hasKey ? LatteBadge.Success : LatteBadge.Muted
    text: hasKey ? I18n.tr.t(LKey.MpKeySet) : I18n.tr.t(LKey.MpKeyMissing)
}
