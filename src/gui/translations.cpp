#include "gui/translations.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tavrix {

bool installQtTranslations(QApplication& app) {
  // The translator must outlive every window; the application owns it.
  auto* tr = new QTranslator(&app);
  const QLocale russian(QLocale::Russian, QLocale::Russia);
  auto load_from = [&](const QString& dir) {
    return tr->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"), dir);
  };
#ifdef _WIN32
  // The Windows program carries Qt's translation in a folder beside itself.
  const bool loaded = load_from(QCoreApplication::applicationDirPath() + QStringLiteral("/translations")) ||
                      load_from(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
#else
  const bool loaded = load_from(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
#endif
  if (!loaded) {
    delete tr;
    return false;
  }
  return QApplication::installTranslator(tr);
}

}  // namespace tavrix
