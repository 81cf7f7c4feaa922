#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

#include <string>

#include "Views/PublishedState.h"

namespace wistrel {

// The shade of a named view colour; primary and secondary follow the palette.
QColor toQColor(ViewColor color, const QPalette& palette);

// A label's style sheet colour for a named view colour.
QString colorStyle(ViewColor color, const QPalette& palette);

}  // namespace wistrel

namespace wistrel {

// A glyph standing for a named symbol ("checkmark.circle.fill", "hourglass", ...).
QString symbolGlyph(const std::string& symbol);

}  // namespace wistrel
