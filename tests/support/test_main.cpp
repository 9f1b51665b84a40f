// GoogleTest entry point with a Qt application object, so tests can run coroutines and
// event loops. GUI tests get a QApplication (widgets for the tray menu and dialogs).
#include <gtest/gtest.h>

#ifdef VEXMIRA_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
