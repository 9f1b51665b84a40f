// A drag region of the window: pressing the left button on it and moving the pointer moves
// the window (the window system does the moving). Put it under the title bar's buttons, which
// stay clickable because they take their own presses.
import QtQuick

MouseArea {
    acceptedButtons: Qt.LeftButton
    onPressed: function (mouse) {
        if (Window.window)
            Window.window.startSystemMove()
    }
}
