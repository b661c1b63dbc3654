/*
 * Finds the module whose arguments create the named source, unloads it and keeps its name and
 * arguments; the destructor loads it again with them and then restores the saved default source.
 */
#include "support/RemovedInput.h"

#include "support/SoundServerCommand.h"

#include <QRegularExpression>
#include <QStringList>

namespace ravelt {

RemovedInput::RemovedInput(const QString& name)
{
    m_defaultInput = pactl({QStringLiteral("get-default-source")});
    // Matches source_name=<name> as a whole argument, escaped, so a source whose name merely
    // begins with it does not count.
    const QRegularExpression made(QStringLiteral("(^|\\s)source_name=%1(\\s|$)").arg(QRegularExpression::escape(name)));
    for (const QString& line : pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}).split('\n')) {
        const QStringList fields = line.split('\t');
        if (fields.size() > 2 && made.match(fields[2]).hasMatch()) {
            // The columns of list short modules are index, module name and arguments; unloading
            // goes by index.
            pactl({QStringLiteral("unload-module"), fields[0]});
            m_module = fields[1];
            m_arguments = fields[2];
            return;
        }
    }
}

RemovedInput::~RemovedInput()
{
    if (!isRemoved())
        return;
    QStringList arguments{QStringLiteral("load-module"), m_module};
    arguments += m_arguments.split(' ', Qt::SkipEmptyParts);
    pactl(arguments);
    pactl({QStringLiteral("set-default-source"), m_defaultInput});
}

} // namespace ravelt
