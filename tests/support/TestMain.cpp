// Runs the tests on the main thread inside a running Qt application object, so that
// code under test can post to the event loop and tests can spin it.
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#ifdef RAVELT_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

namespace {

// Qt's waiting checks (QTRY_VERIFY, QTRY_COMPARE) report a failure to Qt's test log and return
// from the test, which GoogleTest alone would count as a pass. Qt keeps the failure until the
// process ends, so the first test that saw one is named and the run fails.
class QtCheckListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { m_failedBefore = QTest::currentTestFailed(); }
    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        if (QTest::currentTestFailed() && !m_failedBefore && firstFailure.empty())
            firstFailure = std::string(info.test_suite_name()) + "." + info.name();
    }
    std::string firstFailure;

private:
    bool m_failedBefore = false;
};

} // namespace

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
    auto* qtChecks = new QtCheckListener;
    ::testing::UnitTest::GetInstance()->listeners().Append(qtChecks);
    const int result = RUN_ALL_TESTS();
    if (!qtChecks->firstFailure.empty()) {
        std::fprintf(stderr, "A Qt check failed in %s (see the FAIL! line above)\n", qtChecks->firstFailure.c_str());
        return 1;
    }
    return result;
}
