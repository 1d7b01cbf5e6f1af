#include "gui/fleet_update_dialog.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/text.h"

namespace tavrix {

namespace {

constexpr int kLineRole = Qt::UserRole;  // index into the plan's lines; -1 for a heading

const QString kTitle = QStringLiteral("Обновление ЛМ ЧЗ");
const QString kHead = QStringLiteral(
    "Актуальная версия ЛМ ЧЗ: %1.\n"
    "Отмеченные серверы будут обновлены, у каждой установки своё окно журнала.\n"
    "Одновременных установок — не больше %2 (см. «Настройки»). В конце — один общий итог.");
const QString kOffer = QStringLiteral("Требуют обновления (%1):");
const QString kNewer = QStringLiteral("Установлена версия новее актуальной (%1):");
const QString kUpToDate = QStringLiteral("Обновление не требуется (%1):");
const QString kAbsent = QStringLiteral("Модуль не установлен — сначала выполните установку (%1):");
const QString kUnreachable = QStringLiteral("Недоступны (%1):");

QString lineText(const FleetLine& l, const QString& latest) {
  const QString label = to_q(l.label);
  const QString installed = to_q(l.installed);
  switch (l.kind) {
    case UpdateDecision::Offer:
      return QStringLiteral("%1: %2 → %3").arg(label, installed, latest);
    case UpdateDecision::Newer:
      return QStringLiteral("%1: %2 новее %3 — это был бы откат").arg(label, installed, latest);
    case UpdateDecision::UpToDate:
      return QStringLiteral("%1: %2").arg(label, installed);
    case UpdateDecision::Unreachable: {
      // The probe's reason, on one line.
      const QString reason = to_q(l.reason).simplified();
      return reason.isEmpty() ? label : QStringLiteral("%1: %2").arg(label, reason);
    }
    default:
      return label;
  }
}

}  // namespace

FleetUpdateDialog::FleetUpdateDialog(QWidget* parent, FleetPlan plan, int parallel)
    : QDialog(parent), plan_(std::move(plan)) {
  setObjectName(QStringLiteral("fleetUpdateDialog"));
  setWindowTitle(kTitle);
  setModal(true);
  setSizeGripEnabled(true);

  auto* layout = new QVBoxLayout(this);
  auto* head = new QLabel(kHead.arg(to_q(plan_.latest)).arg(parallel), this);
  head->setTextFormat(Qt::PlainText);
  layout->addWidget(head);

  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("fleetList"));
  list_->setAccessibleName(kTitle);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  layout->addWidget(list_, 1);

  const QString latest = to_q(plan_.latest);
  const struct {
    UpdateDecision kind;
    const QString& heading;
    bool checkable, checked;
  } sections[] = {
      {UpdateDecision::Offer, kOffer, true, true},
      {UpdateDecision::Newer, kNewer, true, false},
      {UpdateDecision::UpToDate, kUpToDate, false, false},
      {UpdateDecision::NotInstalled, kAbsent, false, false},
      {UpdateDecision::Unreachable, kUnreachable, false, false},
  };
  for (const auto& sec : sections) {
    std::vector<int> members;
    for (size_t i = 0; i < plan_.lines.size(); ++i)
      if (plan_.lines[i].kind == sec.kind) members.push_back(static_cast<int>(i));
    if (members.empty()) continue;
    auto* heading = new QListWidgetItem(sec.heading.arg(members.size()), list_);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setFlags(Qt::ItemIsEnabled);
    heading->setData(kLineRole, -1);
    for (int i : members) {
      auto* item = new QListWidgetItem(lineText(plan_.lines[i], latest), list_);
      item->setData(kLineRole, i);
      if (sec.checkable) {
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(sec.checked ? Qt::Checked : Qt::Unchecked);
      } else {
        // Listed for the record only: nothing to choose.
        item->setFlags(Qt::ItemIsEnabled);
        item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
      }
    }
  }

  auto* marks = new QHBoxLayout;
  auto* all = new QPushButton(QStringLiteral("Отметить все требующие обновления"), this);
  auto* none = new QPushButton(QStringLiteral("Снять все отметки"), this);
  for (QPushButton* b : {all, none}) b->setAutoDefault(false);
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("fleetCount"));
  marks->addWidget(all);
  marks->addWidget(none);
  marks->addStretch();
  marks->addWidget(count_);
  layout->addLayout(marks);

  auto* buttons = new QDialogButtonBox(this);
  run_ = buttons->addButton(QStringLiteral("Обновить отмеченные"), QDialogButtonBox::AcceptRole);
  run_->setObjectName(QStringLiteral("fleetRun"));
  QPushButton* cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
  // The question installs: a stray Enter answers no.
  run_->setAutoDefault(false);
  cancel->setDefault(true);
  layout->addWidget(buttons);

  connect(all, &QPushButton::clicked, this, [this] { setAll(true); });
  connect(none, &QPushButton::clicked, this, [this] { setAll(false); });
  connect(list_, &QListWidget::itemChanged, this, [this] { updateCount(); });
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  updateCount();

  // As wide as the longest line wants and as tall as the list, within the
  // screen the dialog opens on: the list scrolls, the buttons stay in view.
  QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 600);
  const int frame = 60;  // the window's title bar and borders
  layout->activate();
  const int around_h = sizeHint().height() - list_->sizeHint().height();
  const int rows_h = list_->sizeHintForRow(0) * list_->count() + 2 * list_->frameWidth() + 4;
  const int want_w = qMax(sizeHint().width(), list_->sizeHintForColumn(0) + 60);
  resize(qMin(want_w, avail.width() - 40), qMin(around_h + rows_h, avail.height() - frame));
}

void FleetUpdateDialog::setAll(bool checked) {
  for (int r = 0; r < list_->count(); ++r) {
    QListWidgetItem* item = list_->item(r);
    const int i = item->data(kLineRole).toInt();
    if (i < 0 || !(item->flags() & Qt::ItemIsUserCheckable)) continue;
    // "All" means the servers that need the update, never a downgrade.
    if (checked && plan_.lines[i].kind != UpdateDecision::Offer) continue;
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  }
}

void FleetUpdateDialog::updateCount() {
  const size_t n = chosen().size();
  count_->setText(QStringLiteral("Отмечено: %1").arg(n));
  run_->setText(n ? QStringLiteral("Обновить отмеченные (%1)").arg(n) : QStringLiteral("Обновить отмеченные"));
  run_->setEnabled(n > 0);
}

std::vector<ServerPtr> FleetUpdateDialog::chosen() const {
  std::vector<int> picked;
  for (int r = 0; r < list_->count(); ++r) {
    const QListWidgetItem* item = list_->item(r);
    const int i = item->data(kLineRole).toInt();
    if (i >= 0 && (item->flags() & Qt::ItemIsUserCheckable) && item->checkState() == Qt::Checked)
      picked.push_back(i);
  }
  std::sort(picked.begin(), picked.end());
  std::vector<ServerPtr> out;
  for (int i : picked) out.push_back(plan_.lines[i].server);
  return out;
}

std::vector<ServerPtr> FleetUpdateDialog::choose(QWidget* parent, const FleetPlan& plan, int parallel) {
  FleetUpdateDialog dlg(parent, plan, parallel);
  if (dlg.exec() != QDialog::Accepted) return {};
  return dlg.chosen();
}

}  // namespace tavrix
