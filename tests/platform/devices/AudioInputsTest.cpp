#include "platform/devices/AudioInputs.h"
#include "support/SilentSoundServer.h"
#include "support/TestSoundServer.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace ravelt;

namespace {

// Points the inputs made in the test at another sound server.
class SoundServerAddress {
public:
    explicit SoundServerAddress(const QByteArray& address) { qputenv("PULSE_SERVER", address); }
    ~SoundServerAddress() { qputenv("PULSE_SERVER", m_previous); }

private:
    QByteArray m_previous = qgetenv("PULSE_SERVER");
};

bool listsANullSource(const AudioInputs& inputs)
{
    const QList<AudioInputInfo> list = inputs.list();
    return list.size() == 1 && list.first().id == "source.null";
}

} // namespace

// A sound server that takes the connection and then never answers must not hold up whoever
// asks for the device list: the list comes back empty at once.
TEST(AudioInputsTest, ASilentSoundServerGivesAnEmptyListInsteadOfAHang)
{
    SilentSoundServer silent;
    ASSERT_TRUE(silent.isListening());
    SoundServerAddress address(silent.address());
    AudioInputs inputs;
    EXPECT_TRUE(inputs.list().isEmpty());
}

// The list follows a sound server that comes only after ravelt, goes away and comes back.
TEST(AudioInputsTest, TheListFollowsASoundServerThatComesGoesAndComesBack)
{
    TestSoundServer server;
    SoundServerAddress address(server.address().toLocal8Bit());
    AudioInputs inputs;
    QSignalSpy connected(&inputs, &AudioInputs::inputConnected);
    QSignalSpy disconnected(&inputs, &AudioInputs::inputDisconnected);
    EXPECT_TRUE(inputs.list().isEmpty());

    ASSERT_TRUE(server.start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return listsANullSource(inputs) && connected.count() == 1; }, 15000));

    server.stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return inputs.list().isEmpty() && disconnected.count() == 1; }, 15000));

    ASSERT_TRUE(server.start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return listsANullSource(inputs) && connected.count() == 2; }, 15000));
}
