#pragma once

#include <filesystem>

namespace tavrix {

// The per-user data directory. The candidates are APPDATA/tavrix,
// XDG_CONFIG_HOME/tavrix, ~/.config/tavrix and ~/.tavrix, then the working
// directory. The first candidate that already holds servers.json or
// settings.json is chosen, writable or not: the list lives there, and a
// change that cannot be written is told as a failed save, never sent to
// another folder. Without one, the first candidate that can be created and
// written (probed with ".write_test") is chosen; without that, the working
// directory.
std::filesystem::path get_data_dir();

// Whether the folder holds one of the program's data files (or cannot even
// be looked into, which counts as holding them).
bool holds_data_files(const std::filesystem::path& dir);

// Makes the data files private to the user, for the folder as found at
// start: the folder itself (when it is the program's own, not a working
// directory that served as the last resort) and logs/ with its folders
// 0700, the program's files in them 0600. No-op where the system has no
// POSIX modes.
void tighten_data_dir(const std::filesystem::path& dir);

}  // namespace tavrix
