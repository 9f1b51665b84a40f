// GoogleTest entry point with a Qt application object, so tests can run coroutines and
// event loops. GUI tests get a QApplication (widgets for the tray menu and dialogs); tests
// that draw without a display (the simulated screen) a QGuiApplication on the offscreen
// platform, unless QT_QPA_PLATFORM names another.
#include <gtest/gtest.h>

#ifdef VEXMIRA_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#elif defined(VEXMIRA_TEST_OFFSCREEN)
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef VEXMIRA_TEST_OFFSCREEN
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
