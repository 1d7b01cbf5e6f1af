// "📤 Экспорт…" and "📥 Импорт…" on the settings tab: the server list to a JSON, CSV or INI inventory file, and servers with new IPs from a
// JSON or CSV file.
#pragma once

#include "core/registry.h"
#include "gui/gui_host.h"
#include "gui/file_dialogs.h"

namespace tavrix {

// UI thread. Asks for a file (its extension, or else the chosen filter,
// decides the format), writes it whole and says so.
void exportServerList(const Registry& servers, GuiHost& ui, FileDialogs& files, QWidget* parent);

// UI thread. Asks for a file and returns: a worker reads, parses and checks
// it (the status bar shows how far), then the UI thread adds the servers
// whose IP is new, saves the registry, redraws the table and says how many
// were added, skipped and refused, and why.
void importServerList(Registry& servers, GuiHost& ui, FileDialogs& files, QWidget* parent);

}  // namespace tavrix
