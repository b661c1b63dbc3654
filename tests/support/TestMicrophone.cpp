#include "support/TestMicrophone.h"

#include "support/SoundServerCommand.h"

namespace ravelt {

TestMicrophone::TestMicrophone(const QString& name, int frequency)
    : m_name(name)
    , m_frequency(frequency)
{
    plugIn();
}

void TestMicrophone::plugIn()
{
    const QString room = m_name + QStringLiteral("_room");
    m_modules << pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + room,
                        QStringLiteral("rate=48000"), QStringLiteral("channels=2")});
    m_modules << pactl({QStringLiteral("load-module"), QStringLiteral("module-sine"), QStringLiteral("sink=") + room,
                        QStringLiteral("frequency=%1").arg(m_frequency)});
    m_modules << pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                        QStringLiteral("master=%1.monitor").arg(room), QStringLiteral("source_name=") + m_name,
                        QStringLiteral("source_properties=device.description=") + m_name});
}

TestMicrophone::~TestMicrophone()
{
    unplug();
}

void TestMicrophone::unplug()
{
    while (!m_modules.isEmpty())
        pactl({QStringLiteral("unload-module"), m_modules.takeLast()});
}

} // namespace ravelt
