#pragma once

#include <filesystem>

namespace tavrix {

// The per-user data directory: the first of APPDATA/tavrix,
// XDG_CONFIG_HOME/tavrix, ~/.config/tavrix, ~/.tavrix and the working
// directory that can be created and written (probed with ".write_test").
std::filesystem::path get_data_dir();

}  // namespace tavrix
