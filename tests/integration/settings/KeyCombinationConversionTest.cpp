/*
 * Checks the conversion between Qt key combinations and the program's own, which name keys by X
 * keysym. Each case runs both ways: the recorded key must give the combination, and the
 * combination must give a sequence with the expected text. Keys without a counterpart give no
 * value in one direction and an empty sequence in the other.
 */
#include <gtest/gtest.h>

#include "Views/Qt/KeyCombinationConversion.h"

namespace wistrel {
namespace {

TEST(KeyCombinationConversionTest, RecordedKeysBecomeKeysymCombinationsAndBack) {
    struct Case {
        QKeyCombination key;
        KeyCombination combination;
        const char* display;
    };
    // The names differ where Qt and X disagree: PageUp is "Prior", and the comma key is "comma"
    // but displays as ",". Letters are stored in lower case, with Shift kept as a modifier.
    const Case cases[] = {
        {QKeyCombination(Qt::AltModifier, Qt::Key_Space), {"space", KeyCombination::alt}, "Alt+Space"},
        {QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_K),
         {"k", KeyCombination::control | KeyCombination::shift}, "Ctrl+Shift+K"},
        {QKeyCombination(Qt::NoModifier, Qt::Key_F12), {"F12", 0}, "F12"},
        {QKeyCombination(Qt::MetaModifier, Qt::Key_PageUp), {"Prior", KeyCombination::super}, "Meta+PgUp"},
        {QKeyCombination(Qt::ControlModifier, Qt::Key_Comma), {"comma", KeyCombination::control}, "Ctrl+,"},
        {QKeyCombination(Qt::AltModifier, Qt::Key_7), {"7", KeyCombination::alt}, "Alt+7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(toKeyCombination(c.key), c.combination);
        EXPECT_EQ(toKeySequence(c.combination).toString(), c.display);
    }
    // A lone modifier or a key a global shortcut cannot name.
    EXPECT_FALSE(toKeyCombination(QKeyCombination(Qt::NoModifier, Qt::Key_Alt)).has_value());
    EXPECT_FALSE(toKeyCombination(QKeyCombination(Qt::NoModifier, Qt::Key_VolumeUp)).has_value());
    EXPECT_TRUE(toKeySequence({"NoSuchKey", 0}).isEmpty());
}

}  // namespace
}  // namespace wistrel
