#pragma once

#include <QString>
#include <QStringList>

namespace ravelt {

// A microphone plugged into the sound server for a test, made as the test desktop makes its
// own: a null sink that a tone plays into, heard by an input of its own. Unplugged when it goes.
class TestMicrophone {
public:
    TestMicrophone(const QString& name, int frequency);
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
    QStringList m_modules; // in the order they were loaded
};

} // namespace ravelt
