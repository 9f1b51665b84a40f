import QtQuick
import "qrc:/vexmira/theme"
import Qt5Compat.GraphicalEffects

// The purple shadow under a panel button the pointer is over (the button's background layer).
DropShadow {
    transparentBorder: true
    verticalOffset: 4
    radius: 12
    samples: 25
    color: Theme.accentAlpha(0x40 / 255)
}
