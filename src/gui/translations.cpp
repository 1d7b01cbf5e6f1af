#include "gui/translations.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tavrix {

bool install_qt_translations(QApplication& app) {
  // The translator must outlive every window; the application owns it.
  auto* tr = new QTranslator(&app);
  if (!tr->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete tr;
    return false;
  }
  return QApplication::installTranslator(tr);
}

}  // namespace tavrix
