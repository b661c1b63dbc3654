#pragma once

#include <QString>

namespace ravelt {

// The name under which a global keyboard shortcut is registered and its key combination
// stored. None of ravelt's shortcuts has a default combination: each stays inactive until the
// user records one.
struct ShortcutName {
    QString name;

    bool operator==(const ShortcutName&) const = default;

    // Stop a running recording, else start one or choose content.
    static const ShortcutName& toggleRecording();
    // Open the content picker.
    static const ShortcutName& selectContent();
    // Start the area selection.
    static const ShortcutName& selectArea();
};

} // namespace ravelt
