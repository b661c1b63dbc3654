#pragma once

#include <QString>

namespace ravelt {

// Takes an input of the sound server away while it lives, then puts it back as it was: the
// module that made it loaded again with the same arguments, and the default input as before.
class RemovedInput {
public:
    explicit RemovedInput(const QString& name);
    ~RemovedInput();
    RemovedInput(const RemovedInput&) = delete;
    RemovedInput& operator=(const RemovedInput&) = delete;

    bool isRemoved() const { return !m_module.isEmpty(); }

private:
    QString m_module;
    QString m_arguments;
    QString m_defaultInput;
};

} // namespace ravelt
