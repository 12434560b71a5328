// Colours of the log's lines, shared by the window's print slots and the
// lines the conversion worker writes as HTML.
#pragma once

#include <QColor>

namespace logcolours {

// Warnings: a dark amber that still reads as a warning and stands out
// 4.8:1 against the log's white ground (the lightest text colour that is
// comfortably readable needs 4.5:1).
inline QColor warning() { return QColor(140, 110, 0); }

}  // namespace logcolours
