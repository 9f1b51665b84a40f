import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import QtQuick.Layouts
import QtQuick.Window

// The Qt Quick modules the first page imports. The program loads this file in the background
// while its window is set up, so that their plugins are loaded by the time the interface
// is; it is never instantiated.
QtObject {}
