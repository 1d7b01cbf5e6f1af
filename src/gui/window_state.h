// The main window's place on the screen and the servers table's column
// widths, kept from one run to the next in a file of their own beside the
// settings (window_state.json), so that the settings file stays as it is.
#pragma once

#include <QRect>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

struct WindowState {
  std::optional<QRect> geometry;  // the window's normal place, without its frame
  bool maximized = false;
  std::vector<int> columns;  // the servers table's widths, in display order
};

// What the file holds; nullopt when it is missing or unusable (each member
// is taken only when it is well-formed).
std::optional<WindowState> readWindowState(const std::filesystem::path& file);
// The error's text on failure.
std::optional<std::string> writeWindowState(const std::filesystem::path& file, const WindowState& state);

// Where the first window goes on a screen with this available area: at
// least 1250 × 700 where that fits, four fifths of a larger screen, never
// beyond the area (with room for a window frame), centred in it.
QRect firstWindowRect(const QRect& available);

// A remembered place moved and cut to fit this available area; nullopt when
// too little of it would be on it to be of use.
std::optional<QRect> fitToScreen(const QRect& remembered, const QRect& available);

}  // namespace tavrix
