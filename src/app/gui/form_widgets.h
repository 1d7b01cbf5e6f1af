// Small helpers shared by the program's forms: entry widths in characters,
// masked entries that show "*", and labels that name their entry for screen
// readers.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QString>

namespace tavrix {

// Fixes the entry's width to `chars` digits of its font, plus its frame.
void set_width_chars(QLineEdit* entry, int chars);

// Masks the entry so that every character shows as "*".
void mask_with_stars(QLineEdit* entry);

// A label for `buddy`; the buddy's accessible name is the label's text
// without its trailing colon.
QLabel* buddy_label(const QString& text, QWidget* buddy);

}  // namespace tavrix
