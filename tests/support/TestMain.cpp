// Runs the tests on the main thread inside a running Qt application object, so that
// code under test can post to the event loop and tests can spin it.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifdef RAVELT_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests happens at build time, where there may be no display to connect to.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // Code that reaches the application's standard settings writes them here, never into the
    // user's own configuration.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
