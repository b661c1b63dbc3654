#pragma once

#include <QString>
#include <QStringList>

namespace ravelt {

// A microphone plugged into the sound server for a test, with a tone of its own. Unplugged when
// it goes.
class TestMicrophone {
public:
    enum class Delivery {
        // Made as the test desktop makes its own: a null sink that the tone plays into, heard
        // by an input of its own, which hands over fragments as small as its recorder asks for,
        // as a sound card's input does.
        smallFragments,
        // PulseAudio's sine source, which hands over two seconds at a time, each when it is due.
        largeBlocks,
    };

    TestMicrophone(const QString& name, int frequency, Delivery delivery = Delivery::smallFragments);
    ~TestMicrophone();
    TestMicrophone(const TestMicrophone&) = delete;
    TestMicrophone& operator=(const TestMicrophone&) = delete;

    // The input's source name.
    const QString& name() const { return m_name; }
    void unplug();
    // After unplug(), as it was.
    void plugIn();

private:
    QString m_name;
    int m_frequency;
    Delivery m_delivery;
    QStringList m_modules; // in the order they were loaded
};

} // namespace ravelt
