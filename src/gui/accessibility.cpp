#include "gui/accessibility.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QWidget>

namespace tavrix {

namespace {

constexpr const char* kRoleProperty = "tavrixAccessibleRole";

class RoleInterface : public QAccessibleWidget {
 public:
  RoleInterface(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}

  QString text(QAccessible::Text t) const override {
    // The generic base class does not know a label's text, so it is supplied here when no explicit
    // name is set.
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
      if (auto* label = qobject_cast<QLabel*>(widget())) return label->text();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* roleFactory(const QString&, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  const QVariant role = object->property(kRoleProperty);
  if (!role.isValid()) return nullptr;
  return new RoleInterface(static_cast<QWidget*>(object), static_cast<QAccessible::Role>(role.toInt()));
}

}  // namespace

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
  static const bool installed = [] {
    QAccessible::installFactory(roleFactory);
    return true;
  }();
  (void)installed;
  widget->setProperty(kRoleProperty, static_cast<int>(role));
  // With a screen reader running, Qt may already hold the widget's ordinary
  // interface (its creation is announced); drop it so the next query gets
  // this one.
  if (QAccessible::isActive())
    if (QAccessibleInterface* old = QAccessible::queryAccessibleInterface(widget); old && old->role() != role)
      QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
}

QString spokenLabel(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'&') {
      if (i + 1 < text.size() && text[i + 1] == u'&') out += u'&';
      ++i;
      if (i < text.size() && text[i] != u'&') out += text[i];
      continue;
    }
    out += text[i];
  }
  return out.trimmed();
}

}  // namespace tavrix
