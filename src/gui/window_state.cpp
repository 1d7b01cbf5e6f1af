#include "gui/window_state.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/json.h"

namespace tavrix {

namespace {

// Room left for the window manager's frame and title bar.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 48;

bool wholeNumber(const Json& j) { return j.is_number_integer() || j.is_number_unsigned(); }

}  // namespace

std::optional<WindowState> readWindowState(const std::filesystem::path& file) {
  const ReadResult r = read_file(file);
  if (r.status != ReadStatus::Ok) return std::nullopt;
  const std::optional<Json> j = parse_file_json(r.bytes);
  if (!j || !j->is_object()) return std::nullopt;
  WindowState s;
  const char* keys[] = {"x", "y", "width", "height"};
  bool whole = true;
  int v[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    auto it = j->find(keys[i]);
    if (it == j->end() || !wholeNumber(*it) || it->get<long long>() < -100000 || it->get<long long>() > 100000) {
      whole = false;
      break;
    }
    v[i] = it->get<int>();
  }
  if (whole && v[2] > 0 && v[3] > 0) s.geometry = QRect(v[0], v[1], v[2], v[3]);
  if (auto it = j->find("maximized"); it != j->end() && it->is_boolean()) s.maximized = it->get<bool>();
  if (auto it = j->find("columns"); it != j->end() && it->is_array()) {
    for (const Json& w : *it) {
      if (!wholeNumber(w) || w.get<long long>() < 1 || w.get<long long>() > 5000) {
        s.columns.clear();
        break;
      }
      s.columns.push_back(w.get<int>());
    }
  }
  return s;
}

std::optional<std::string> writeWindowState(const std::filesystem::path& file, const WindowState& state) {
  Json j = Json::object();
  if (state.geometry) {
    j["x"] = state.geometry->x();
    j["y"] = state.geometry->y();
    j["width"] = state.geometry->width();
    j["height"] = state.geometry->height();
  }
  j["maximized"] = state.maximized;
  j["columns"] = state.columns;
  const std::string bytes = dump_file_json(j);
  if (file_holds(file, bytes)) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  return write_file_atomic(file, bytes);
}

QRect firstWindowRect(const QRect& available) {
  const int most_w = std::max(1, available.width() - kFrameWidth);
  const int most_h = std::max(1, available.height() - kFrameHeight);
  const int w = std::min(most_w, std::max(1250, available.width() * 4 / 5));
  const int h = std::min(most_h, std::max(700, available.height() * 4 / 5));
  // Centred, with the title bar's room above it kept on the screen.
  const int x = available.left() + (available.width() - w) / 2;
  int y = available.top() + std::max((available.height() - h) / 2, kFrameHeight - kFrameWidth / 2);
  y = std::min(y, available.top() + available.height() - h);
  return {x, y, w, h};
}

std::optional<QRect> fitToScreen(const QRect& remembered, const QRect& available) {
  const QRect inside = remembered.intersected(available);
  // At least a quarter of it, and enough to take hold of.
  if (inside.width() < 200 || inside.height() < 150 ||
      inside.width() * inside.height() * 4 < remembered.width() * remembered.height())
    return std::nullopt;
  QRect r = remembered;
  r.setWidth(std::min(r.width(), std::max(1, available.width() - kFrameWidth)));
  r.setHeight(std::min(r.height(), std::max(1, available.height() - kFrameHeight)));
  if (r.right() > available.right()) r.moveRight(available.right());
  if (r.bottom() > available.bottom()) r.moveBottom(available.bottom());
  if (r.left() < available.left()) r.moveLeft(available.left());
  if (r.top() < available.top()) r.moveTop(available.top());
  return r;
}

}  // namespace tavrix
