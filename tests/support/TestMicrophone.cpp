/*
 * Plugs a named test input into the sound server by loading PulseAudio modules through pactl, and
 * unplugs it by unloading them again. plugIn appends whatever each load returns to m_modules.
 * unplug passes those values back to unload-module from the end of the list, so the modules go in
 * reverse load order.
 */
#include "support/TestMicrophone.h"

#include "support/SoundServerCommand.h"

namespace ravelt {

TestMicrophone::TestMicrophone(const QString& name, int frequency, Delivery delivery)
    : m_name(name)
    , m_frequency(frequency)
    , m_delivery(delivery)
{
    // Plugged in at once, so a test has a working input as soon as the object exists.
    plugIn();
}

void TestMicrophone::plugIn()
{
    const QString tone = QStringLiteral("frequency=%1").arg(m_frequency);
    const QString description = QStringLiteral("source_properties=device.description=") + m_name;
    // largeBlocks needs one module: the sine source is itself the input, named m_name.
    if (m_delivery == Delivery::largeBlocks) {
        m_modules << pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                            QStringLiteral("source_name=") + m_name, QStringLiteral("rate=48000"), tone, description});
        return;
    }
    // smallFragments chain: a null sink named <name>_room, a sine player into that sink, and a
    // remap source over the sink's monitor that carries the input's name and description.
    const QString room = m_name + QStringLiteral("_room");
    m_modules << pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + room,
                        QStringLiteral("rate=48000"), QStringLiteral("channels=2")});
    m_modules << pactl({QStringLiteral("load-module"), QStringLiteral("module-sine"), QStringLiteral("sink=") + room, tone});
    m_modules << pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                        QStringLiteral("master=%1.monitor").arg(room), QStringLiteral("source_name=") + m_name, description});
}

TestMicrophone::~TestMicrophone()
{
    unplug();
}

void TestMicrophone::unplug()
{
    // Reverse load order, so the remap source goes before the sink it listens to. The emptied list
    // makes a second call, such as from the destructor after a test's own unplug(), do nothing.
    while (!m_modules.isEmpty())
        pactl({QStringLiteral("unload-module"), m_modules.takeLast()});
}

} // namespace ravelt
