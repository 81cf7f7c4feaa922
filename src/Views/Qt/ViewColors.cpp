/*
 * Translates the view models' abstract colours and symbol names into Qt colours, style sheets and
 * text glyphs. Primary and secondary follow the palette passed in; the other colours are fixed.
 */
#include "Views/Qt/ViewColors.h"

namespace wistrel {

QColor toQColor(ViewColor color, const QPalette& palette) {
    switch (color) {
        case ViewColor::primary: return palette.color(QPalette::WindowText);
        case ViewColor::secondary: return palette.color(QPalette::PlaceholderText);
        case ViewColor::green: return QColor(0x28, 0xa7, 0x45);
        case ViewColor::orange: return QColor(0xf0, 0x8c, 0x00);
        case ViewColor::yellow: return QColor(0xc9, 0xa2, 0x00);
        case ViewColor::red: return QColor(0xe0, 0x30, 0x30);
    }
    // Reached only for a value outside the enumerators.
    return palette.color(QPalette::WindowText);
}

QString colorStyle(ViewColor color, const QPalette& palette) {
    // name() gives #rrggbb, so green becomes "color: #28a745;".
    return QStringLiteral("color: %1;").arg(toQColor(color, palette).name());
}

}  // namespace wistrel

namespace wistrel {

QString symbolGlyph(const std::string& symbol) {
    if (symbol == "hourglass") return QStringLiteral("\u25F7");  // a clock face: fonts lack an hourglass
    // rfind() from position 0 tests for a prefix, so variants such as "checkmark.circle" match
    // too. Unknown symbols give an empty string.
    if (symbol.rfind("checkmark", 0) == 0) return QStringLiteral("\u2714");
    if (symbol.rfind("xmark", 0) == 0) return QStringLiteral("\u2716");
    if (symbol.rfind("exclamationmark", 0) == 0) return QStringLiteral("\u26A0");
    return {};
}

}  // namespace wistrel
