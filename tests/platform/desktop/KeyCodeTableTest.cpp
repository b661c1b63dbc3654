/*
 * Checks KeyCodeTable's conversions between key positions (Carbon key codes, evdev codes, X
 * keycodes, Qt keys) and between modifier bits and X modifier masks. It then checks
 * KeyCombination's JSON stored form, its rule for which combinations may act globally, and its
 * display text. All calls go to static functions or to value objects built in place, so the tests
 * share no state.
 */
#include "platform/desktop/KeyCodeTable.h"

#include <QSet>
#include <gtest/gtest.h>

namespace ravelt {
namespace {

TEST(KeyCodeTableTest, KeyPositionsMapBothWaysWithoutCollisions)
{
    // Collects evdev codes seen so far, so that two Carbon codes sharing one evdev code fail here;
    // the reverse lookup could return only one of them.
    QSet<int> evdevCodes;
    int known = 0;
    // Walks each Carbon code below 0x80 and skips the ones with no evdev code. Each remaining code
    // must come back unchanged from its evdev code, and from that code plus 8 read as an X
    // keycode, and it must have a Qt key.
    for (int carbon = 0; carbon < 0x80; ++carbon) {
        const auto evdev = KeyCodeTable::evdevCode(carbon);
        if (!evdev)
            continue;
        ++known;
        EXPECT_FALSE(evdevCodes.contains(*evdev)) << "evdev code used twice: " << *evdev;
        evdevCodes.insert(*evdev);
        EXPECT_EQ(KeyCodeTable::carbonKeyCode(*evdev), carbon);
        EXPECT_EQ(KeyCodeTable::carbonKeyCodeForXKeycode(*evdev + 8), carbon);
        EXPECT_NE(KeyCodeTable::qtKey(carbon), Qt::Key_unknown);
    }
    // Guards against a table that maps almost nothing, where the loop above would pass without
    // checking anything.
    EXPECT_GT(known, 100);
}

TEST(KeyCodeTableTest, KnownPositionsOnTheEvdevKeymap)
{
    struct Case {
        int carbon;
        int xKeycode;
    };
    // X keycodes of the evdev keymap: a=38, r=27, Return=36, KP_Enter=104, Escape=9.
    for (const Case& c : {Case{0x00, 38}, Case{0x0F, 27}, Case{0x24, 36}, Case{0x4C, 104}, Case{0x35, 9},
                          Case{0x12, 10}, Case{0x1D, 19}, Case{0x7A, 67}, Case{0x7E, 111}})
        EXPECT_EQ(KeyCodeTable::xKeycode(c.carbon), c.xKeycode) << c.carbon;
    // Position 0x34 has no X keycode, so xKeycode gives an empty optional rather than a number.
    EXPECT_FALSE(KeyCodeTable::xKeycode(0x34));
    EXPECT_FALSE(KeyCodeTable::carbonKeyCodeForXKeycode(8 + 42)); // left Shift: no position
}

TEST(KeyCodeTableTest, ModifierBitsMapToXMasks)
{
    // The four modifiers that take part in X grabs; Caps Lock is left out and maps to no mask, as
    // the next lines show.
    const int all = KeyCombination::commandModifier | KeyCombination::shiftModifier |
                    KeyCombination::optionModifier | KeyCombination::controlModifier;
    // Control maps to mask 4 and Shift to 1, so together they give 5.
    EXPECT_EQ(KeyCodeTable::xModifiers(KeyCombination::controlModifier | KeyCombination::shiftModifier), 4 | 1);
    EXPECT_EQ(KeyCodeTable::xModifiers(KeyCombination::optionModifier), 8);
    EXPECT_EQ(KeyCodeTable::xModifiers(KeyCombination::commandModifier), 64);
    EXPECT_EQ(KeyCodeTable::xModifiers(KeyCombination::capsLockModifier), 0);
    // Going to X masks and back must keep all four bits.
    EXPECT_EQ(KeyCodeTable::carbonModifiers(KeyCodeTable::xModifiers(all)), all);
    // Caps Lock, Num Lock (Mod2) and AltGr (Mod5) never take part.
    EXPECT_EQ(KeyCodeTable::carbonModifiers(2 | 16 | 128), 0);
}

TEST(KeyCodeTableTest, StoredFormReadsAndWrites)
{
    const KeyCombination controlShiftR{0x0F, KeyCombination::controlModifier | KeyCombination::shiftModifier};
    // The stored form holds both fields as JSON integers; Ctrl+Shift on position 0x0F is stored as
    // 15 and 4608.
    EXPECT_EQ(controlShiftR.toJson(), R"({"carbonKeyCode":15,"carbonModifiers":4608})");
    EXPECT_EQ(KeyCombination::fromJson(controlShiftR.toJson()), controlShiftR);
    // Key order does not matter, and an unknown key such as "x" is ignored rather than refused.
    EXPECT_EQ(KeyCombination::fromJson(R"({"carbonModifiers":256,"carbonKeyCode":0,"x":1})"),
              (KeyCombination{0, 256}));
    // Each rejected input is not an object, lacks a field, has a string, a fraction or a number
    // too large or too negative, or is not JSON at all; fromJson gives an empty optional for every
    // one.
    for (const char* bad : {"", "15", "[15,4608]", R"({"carbonKeyCode":15})", R"({"carbonKeyCode":"15","carbonModifiers":0})",
                            R"({"carbonKeyCode":1.5,"carbonModifiers":0})", R"({"carbonKeyCode":1e300,"carbonModifiers":0})",
                            R"({"carbonKeyCode":15,"carbonModifiers":-1e12})", "{not json"})
        EXPECT_FALSE(KeyCombination::fromJson(QString::fromUtf8(bad))) << bad;
}

TEST(KeyCodeTableTest, OnlyCombinationsThatLeaveTypingAloneAreAllowed)
{
    struct Case {
        KeyCombination combination;
        bool allowed;
    };
    // A bare key or Shift+key would capture ordinary typing and is refused, and Caps Lock does not
    // count as a modifier; Control, Option or Command alone is enough, and the two keys marked F5
    // and F20 stand alone.
    for (const Case& c : {Case{{0x0F, 0}, false},
                          Case{{0x0F, KeyCombination::shiftModifier}, false},
                          Case{{0x31, KeyCombination::shiftModifier | KeyCombination::capsLockModifier}, false},
                          Case{{0x0F, KeyCombination::controlModifier}, true},
                          Case{{0x0F, KeyCombination::optionModifier}, true},
                          Case{{0x0F, KeyCombination::commandModifier}, true},
                          Case{{0x60, 0}, true},                 // F5
                          Case{{0x5A, KeyCombination::shiftModifier}, true}}) // F20
        EXPECT_EQ(c.combination.isAllowedGlobally(), c.allowed) << c.combination.toJson().toStdString();
    // Without an argument displayText names the key itself; an argument replaces that name, so
    // position 0x00 reads Q. A "+" name is not escaped, giving "Alt++", and a position with no key
    // gives an empty string.
    EXPECT_EQ((KeyCombination{0x0F, KeyCombination::controlModifier | KeyCombination::shiftModifier}.displayText()),
              QStringLiteral("Ctrl+Shift+R"));
    EXPECT_EQ((KeyCombination{0x00, KeyCombination::controlModifier | KeyCombination::shiftModifier}.displayText("Q")),
              QStringLiteral("Ctrl+Shift+Q"));
    EXPECT_EQ((KeyCombination{0x45, KeyCombination::optionModifier}.displayText("+")), QStringLiteral("Alt++"));
    EXPECT_EQ((KeyCombination{0x34, KeyCombination::controlModifier}.displayText()), QString());
}

} // namespace
} // namespace ravelt
