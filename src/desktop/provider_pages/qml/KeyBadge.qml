import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// Whether a provider has an API key; the key itself is never shown.
LatteBadge {
    property bool hasKey: false
    Layout.minimumWidth: implicitWidth
    variant: hasKey ? LatteBadge.Success : LatteBadge.Muted
    text: hasKey ? I18n.tr.t(LKey.MpKeySet) : I18n.tr.t(LKey.MpKeyMissing)
}
