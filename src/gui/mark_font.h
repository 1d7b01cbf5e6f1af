// The font the code entry falls back to for the group separator's mark
// (U+241D): few installed fonts have that picture, so the program brings a
// one-glyph font of its own.
#pragma once

#include <QFont>
#include <QString>

namespace tavrix {

extern const unsigned char kMarkFontData[];
extern const int kMarkFontSize;
inline const QString kMarkFontFamily = QStringLiteral("Tavrix Marks");

// `font` with the mark font as its last fallback family (registered with
// the application on first use).
QFont withMarkFont(const QFont& font);

}  // namespace tavrix
