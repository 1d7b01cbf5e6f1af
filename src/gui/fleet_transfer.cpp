#include "gui/fleet_transfer.h"
#include "gui/message_boxes.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <set>

#include "core/fleet_files.h"
#include "core/job.h"
#include "core/save_failures.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tavrix {

namespace {

const QString kFilterJson = QStringLiteral("JSON без паролей (*.json)");
const QString kFilterCsv = QStringLiteral("CSV для таблиц (*.csv)");
const QString kFilterIni = QStringLiteral("INI-инвентарь для систем автоматизации (*.ini)");
const QString kTitleExport = QStringLiteral("Экспорт списка серверов");
const QString kTitleImport = QStringLiteral("Импорт списка серверов");

std::filesystem::path toPath(const QString& file) {
  const QByteArray bytes = file.toUtf8();
  return std::filesystem::u8path(bytes.begin(), bytes.end());
}

}  // namespace

void exportServerList(const Registry& servers, GuiHost& ui, FileDialogs& files, QWidget* parent) {
  QString filter = kFilterJson;
  QString file = files.saveFile(parent, kTitleExport, QStringLiteral("servers-export.json"),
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
  if (auto err = write_file_atomic(toPath(file), export_fleet(*format, records))) {
    ui.prompts().error(parent, kBoxError,
                       QStringLiteral("Не удалось сохранить файл %1: %2.").arg(file, to_q(file_error_sentence(*err))));
    return;
  }
  ui.prompts().info(parent, kTitleExport,
                    QStringLiteral("Сохранено серверов: %1\n%2").arg(QString::number(records.size()), file));
  ui.set_status(QStringLiteral("Список серверов сохранён"));
}

void importServerList(Registry& servers, GuiHost& ui, FileDialogs& files, QWidget* parent) {
  // The registries with an import under way (UI thread only): one at a time.
  static std::set<const Registry*> importing;
  if (importing.count(&servers)) {
    ui.set_status(QStringLiteral("Импорт списка серверов уже идёт"));
    return;
  }
  const QString file =
      files.openFile(parent, kTitleImport, QStringLiteral("Списки серверов (*.json *.csv)"));
  if (file.isEmpty()) return;
  const std::optional<FleetFormat> format = fleet_format_of(to_std(file));
  if (!format || *format == FleetFormat::Inventory) {
    ui.prompts().error(parent, kBoxError,
                       QStringLiteral("Импорт читает файлы .json и .csv: %1").arg(file));
    return;
  }
  importing.insert(&servers);
  ui.set_status(QStringLiteral("Импорт списка серверов: чтение файла…"));

  // The file is read, parsed and checked on a worker; the window goes on
  // answering, shows the progress and adds the servers when it is done.
  QPointer<QWidget> over(parent);
  GuiHost* host = &ui;
  // What the worker read: the records checked, or why the file was not read.
  struct Read {
    FleetCheck check;
    std::string fault;
  };
  start_job(
      "import_servers", host->main_window(),
      [host, file, format = *format](const JobLink& job) {
        const FleetProgress progress = [host, &job](int percent) {
          job.post([host, percent] {
            host->set_status(QStringLiteral("Импорт списка серверов: %1 %…").arg(percent));
          });
        };
        Read r;
        try {
          auto read = read_fleet_file(toPath(file), format, progress);
          if (auto* why = std::get_if<std::string>(&read))
            r.fault = *why;
          else
            r.check = check_fleet_records(format, std::move(std::get<std::vector<FleetRecord>>(read)), progress);
        } catch (const std::exception& e) {
          // The window still hears that the import ended, and another can start.
          r.fault = std::string("внутренняя ошибка (") + e.what() + ")";
        }
        return r;
      },
      [&servers, host, over, file](const Read& done) {
        const FleetCheck& check = done.check;
        const std::string& fault = done.fault;
        importing.erase(&servers);
        QWidget* parent = over ? over.data() : host->main_window();
        if (!fault.empty()) {
          host->set_status(QStringLiteral("Импорт не выполнен"));
          host->prompts().error(parent, kBoxError,
                                QStringLiteral("Файл %1 не импортирован: %2.").arg(file, to_q(fault)));
          return;
        }
        // Compared with the list as it is now: servers added meanwhile count.
        std::vector<std::string> known;
        for (const ServerPtr& s : servers.list()) known.push_back(s->ip());
        const FleetImport chosen = select_new_servers(check.valid, known);
        for (const Json& r : chosen.added) servers.append(std::make_shared<Server>(r));
        if (!chosen.added.empty()) {
          servers.save();
          host->refresh_status_text();
        }
        host->set_status(QStringLiteral("Импорт: добавлено %1, пропущено %2, отклонено %3")
                             .arg(QString::number(chosen.added.size()), QString::number(chosen.skipped),
                                  QString::number(check.refused.size())));
        host->prompts().info(parent, kTitleImport, to_q(fleet_import_summary(check, chosen)));
      });
}

}  // namespace tavrix
