// What assistive technology sees of widgets whose own Qt interface says too
// little: a role of our choosing (the status line as a status bar, a plain
// widget window as a window), and names that are the visible labels.
#pragma once

#include <QAccessible>
#include <QString>

class QWidget;

namespace tavrix {

// Presents `widget` with `role`. A label keeps presenting its text as its
// name (unless it has an accessible name of its own), and a window its title.
// Call before the widget is first shown.
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

// A label's text as a screen reader should say it: without the "&" of a
// keyboard mnemonic ("&&" stays a single "&").
QString spokenLabel(const QString& text);

}  // namespace tavrix
