/*
 * Hands out one shared ShortcutName per shortcut, built once as a function-local static on first
 * call, so every caller receives the same object by reference.
 */
#include "engine/ShortcutName.h"

namespace ravelt {

const ShortcutName& ShortcutName::toggleRecording()
{
    static const ShortcutName name{QStringLiteral("toggleRecording")};
    return name;
}

const ShortcutName& ShortcutName::selectContent()
{
    static const ShortcutName name{QStringLiteral("selectContent")};
    return name;
}

const ShortcutName& ShortcutName::selectArea()
{
    static const ShortcutName name{QStringLiteral("selectArea")};
    return name;
}

} // namespace ravelt
