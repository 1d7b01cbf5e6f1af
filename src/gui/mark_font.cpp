/*
 * Registers the embedded font data once per process and appends its family to a copy of the given
 * font.
 */
#include "gui/mark_font.h"

#include <QByteArray>
#include <QFontDatabase>
#include <QStringList>

namespace tavrix {

QFont withMarkFont(const QFont& font) {
  static const bool registered =
      QFontDatabase::addApplicationFontFromData(
          QByteArray::fromRawData(reinterpret_cast<const char*>(kMarkFontData), kMarkFontSize)) >= 0;
  QFont f = font;
  if (!registered) return f;
  QStringList families = f.families();
  // Without this, the mark font would become the first family instead of a fallback.
  if (families.isEmpty()) families << f.family();
  if (!families.contains(kMarkFontFamily)) families << kMarkFontFamily;
  f.setFamilies(families);
  return f;
}

}  // namespace tavrix
