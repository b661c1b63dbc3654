#include "platform/devices/AudioInputs.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace ravelt;

// A sound server that takes the connection and then never answers must not hold up whoever
// asks for the device list: the list comes back empty.
TEST(AudioInputsTest, ASilentSoundServerGivesAnEmptyListInsteadOfAHang)
{
    QTemporaryDir folder;
    const QByteArray path = folder.filePath(QStringLiteral("silent")).toLocal8Bit();
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0); // connections wait in the backlog, never accepted

    const QByteArray previous = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + path);
    {
        AudioInputs inputs;
        EXPECT_TRUE(inputs.list().isEmpty());
    }
    qputenv("PULSE_SERVER", previous);
    ::close(listener);
}
