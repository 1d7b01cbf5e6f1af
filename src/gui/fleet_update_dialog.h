// The one question of a fleet update: every server after its fresh probe,
// those that need the update checked, the rest listed apart.
#pragma once

#include <QDialog>
#include <vector>

#include "package_lifecycle/workflows.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace tavrix {

class FleetUpdateDialog : public QDialog {
  Q_OBJECT
 public:
  // `parallel`: how many installations run at once (told in the heading).
  FleetUpdateDialog(QWidget* parent, FleetPlan plan, int parallel);

  // The checked servers, in the plan's order.
  std::vector<ServerPtr> chosen() const;

  // Shows the dialog modally; the chosen servers, or none when cancelled.
  static std::vector<ServerPtr> choose(QWidget* parent, const FleetPlan& plan, int parallel);

 private:
  void setAll(bool checked);
  void updateCount();

  FleetPlan plan_;
  QListWidget* list_ = nullptr;
  QPushButton* run_ = nullptr;
  QLabel* count_ = nullptr;
};

}  // namespace tavrix
