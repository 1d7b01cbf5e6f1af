#include "gui/fleet_transfer.h"

#include "core/fleet_files.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tavrix {

namespace {

const QString kFilterJson = QStringLiteral("JSON без паролей (*.json)");
const QString kFilterCsv = QStringLiteral("CSV для таблиц (*.csv)");
const QString kFilterIni = QStringLiteral("INI-инвентарь для систем автоматизации (*.ini)");
const QString kTitleExport = QStringLiteral("Экспорт списка серверов");
const QString kTitleImport = QStringLiteral("Импорт списка серверов");
const QString kTitleError = QStringLiteral("Ошибка");

std::filesystem::path to_path(const QString& file) {
  const QByteArray bytes = file.toUtf8();
  return std::filesystem::u8path(bytes.begin(), bytes.end());
}

}  // namespace

void export_server_list(const Registry& servers, UiHost& ui, FileDialogs& files, QWidget* parent) {
  QString filter = kFilterJson;
  QString file = files.save_file(parent, kTitleExport, QStringLiteral("servers-export.json"),
                                 kFilterJson + QStringLiteral(";;") + kFilterCsv + QStringLiteral(";;") + kFilterIni,
                                 &filter);
  if (file.isEmpty()) return;
  std::optional<FleetFormat> format = fleet_format_of(to_std(file));
  if (!format) {
    // A name without a known extension takes the chosen filter's.
    format = filter == kFilterCsv ? FleetFormat::Csv : filter == kFilterIni ? FleetFormat::Inventory : FleetFormat::Json;
    file += format == FleetFormat::Csv ? QStringLiteral(".csv")
            : format == FleetFormat::Inventory ? QStringLiteral(".ini")
                                               : QStringLiteral(".json");
  }
  std::vector<Json> records;
  for (const ServerPtr& s : servers.list()) records.push_back(s->snapshot());
  if (auto err = write_file_atomic(to_path(file), export_fleet(*format, records))) {
    ui.prompts().error(parent, kTitleError, QStringLiteral("Не удалось сохранить файл %1: %2").arg(file, to_q(*err)));
    return;
  }
  ui.prompts().info(parent, kTitleExport,
                    QStringLiteral("Сохранено серверов: %1\n%2").arg(QString::number(records.size()), file));
  ui.set_status(QStringLiteral("Список серверов сохранён"));
}

void import_server_list(Registry& servers, UiHost& ui, FileDialogs& files, QWidget* parent) {
  const QString file =
      files.open_file(parent, kTitleImport, QStringLiteral("Списки серверов (*.json *.csv)"));
  if (file.isEmpty()) return;
  const std::optional<FleetFormat> format = fleet_format_of(to_std(file));
  if (!format || *format == FleetFormat::Inventory) {
    ui.prompts().error(parent, kTitleError,
                       QStringLiteral("Импорт читает файлы .json и .csv: %1").arg(file));
    return;
  }
  const ReadResult read = read_file(to_path(file));
  if (read.status != ReadStatus::Ok) {
    ui.prompts().error(parent, kTitleError,
                       QStringLiteral("Не удалось прочитать файл %1: %2").arg(file, to_q(read.error)));
    return;
  }
  auto parsed = parse_fleet(*format, read.bytes);
  if (auto* why = std::get_if<std::string>(&parsed)) {
    ui.prompts().error(parent, kTitleError,
                       QStringLiteral("Файл %1 не читается как список серверов: %2").arg(file, to_q(*why)));
    return;
  }
  std::vector<std::string> known;
  for (const ServerPtr& s : servers.list()) known.push_back(s->text("ip"));
  const FleetImport chosen = select_new_servers(std::get<std::vector<Json>>(parsed), known);
  for (const Json& r : chosen.added) servers.append(std::make_shared<Server>(r));
  if (!chosen.added.empty()) {
    servers.save();
    ui.refresh_status_text();
  }
  // One server, one record: an IP that is there already is refused, in the
  // add form's words.
  QString taken;
  constexpr size_t kNamed = 15;
  for (size_t i = 0; i < chosen.taken_ips.size() && i < kNamed; ++i)
    taken += QStringLiteral("\nСервер с IP %1 уже добавлен").arg(to_q(chosen.taken_ips[i]));
  if (chosen.taken_ips.size() > kNamed)
    taken += QStringLiteral("\n… и ещё %1").arg(QString::number(chosen.taken_ips.size() - kNamed));
  ui.prompts().info(parent, kTitleImport,
                    QStringLiteral("Добавлено серверов: %1\nПропущено: %2 (такой IP уже есть, нет IP или неверный порт)")
                            .arg(QString::number(chosen.added.size()), QString::number(chosen.skipped)) +
                        (taken.isEmpty() ? QString() : QStringLiteral("\n") + taken));
  ui.set_status(QStringLiteral("Импорт: добавлено %1, пропущено %2")
                    .arg(QString::number(chosen.added.size()), QString::number(chosen.skipped)));
}

}  // namespace tavrix
