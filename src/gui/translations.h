// Qt's own texts (standard buttons, entry context menus) in Russian.
#pragma once

class QApplication;

namespace tavrix {

// Loads qtbase_ru.qm from Qt's translations folder and installs it on the
// application. Returns false when the file is missing (texts stay English).
bool installQtTranslations(QApplication& app);

}  // namespace tavrix
