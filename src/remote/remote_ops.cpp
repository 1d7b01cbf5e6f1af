#include "remote/remote_ops.h"

namespace tavrix {

RemoteOps::RemoteOps(UiHost& ui, Registry& servers, StatusCache& status_cache,
                     std::filesystem::path data_dir, const Config& config,
                     std::function<void()> refresh_release_forced)
    : ui_(ui), servers_(servers), status_cache_(status_cache), data_dir_(std::move(data_dir)),
      config_(config), refresh_release_forced_(std::move(refresh_release_forced)) {}

void RemoteOps::check_server(const ServerPtr&) {}
void RemoteOps::check_all_servers() {}
void RemoteOps::check_all_lm_versions() {}
void RemoteOps::edit_inn_selected() {}
void RemoteOps::edit_inn(const ServerPtr&) {}

}  // namespace tavrix
