/*
 * Turns the text answers of server commands into a ServiceHealth and DiskReadings, and converts
 * the health to JSON and back. Output is cut into lines and fields as views over the caller's
 * text, and numbers count only when the whole field parses. Uptime and server time have to be
 * parsed before the service state, because read_service_state needs both to date the last state
 * change. Missing or malformed values mostly become empty optionals instead of errors, and a
 * service answer without usable properties adds a line to the failures.
 */
#include "remote/health.h"

#include <charconv>
#include <cmath>
#include <map>

#include "platform/text.h"

namespace tavrix {

namespace {

using State = ServiceHealth::State;

// Serves both directions of the conversion. The names end up in stored JSON, so renaming one makes
// older records read back as Unknown.
constexpr struct {
  State state;
  const char* name;
} kStateNames[] = {
    {State::Running, "running"},       {State::Stopped, "stopped"}, {State::Failed, "failed"},
    {State::Restarting, "restarting"}, {State::NoUnit, "no_unit"},  {State::NoSystemd, "no_systemd"},
    {State::Unknown, "unknown"},
};

// The views point into `text`, which must outlive them. Empty lines are kept, but a final newline
// adds none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Each field is a slice of `line` itself, not a copy; parse_df relies on that to find a field's
// offset in the line.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> f;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    // Trailing blanks leave j equal to i, and no empty field is added for them.
    if (j > i) f.push_back(line.substr(i, j - i));
    i = j;
  }
  return f;
}

template <class T>
std::optional<T> number_of(std::string_view s) {
  T v{};
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  // Text left over after the number counts as failure, and so do overflow and leading blanks: "12"
  // parses, "12%" and " 12" do not.
  if (ec != std::errc() || p != end || s.empty()) return std::nullopt;
  return v;
}


Json disk_json(const DiskFree& d) {
  return Json{{"mount", d.mount}, {"size_bytes", d.size_bytes}, {"free_bytes", d.free_bytes},
              {"free_percent", d.free_percent}};
}

// Only a value that is no object gives nullopt. A member that is absent or of the wrong kind, such
// as a negative size, leaves the field at its default.
std::optional<DiskFree> disk_of(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  DiskFree d;
  if (j.contains("mount") && j["mount"].is_string()) d.mount = j["mount"].get<std::string>();
  if (j.contains("size_bytes") && j["size_bytes"].is_number_unsigned()) d.size_bytes = j["size_bytes"].get<std::uint64_t>();
  if (j.contains("free_bytes") && j["free_bytes"].is_number_unsigned()) d.free_bytes = j["free_bytes"].get<std::uint64_t>();
  if (j.contains("free_percent") && j["free_percent"].is_number()) d.free_percent = j["free_percent"].get<double>();
  return d;
}

// The kind is checked before conversion, so a mismatch gives nullopt instead of an exception. A
// floating-point T also accepts a whole number, while an integer T refuses a fraction.
template <class T>
std::optional<T> member(const Json& j, const char* name) {
  if (!j.contains(name)) return std::nullopt;
  const Json& v = j[name];
  if constexpr (std::is_same_v<T, std::string>) {
    if (v.is_string()) return v.get<std::string>();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (v.is_number()) return v.get<T>();
  } else {
    if (v.is_number_integer()) return v.get<T>();
  }
  return std::nullopt;
}

}  // namespace

std::string command_failure_text(std::string_view output, int status) {
  // Killed (a shell's status of 128 and the signal): whatever it printed
  // is the shell's note of it.
  if (status > 128) return "команда прервана (код " + std::to_string(status) + ")";
  for (std::string_view line : lines_of(output)) {
    std::string t = trim(line);
    if (t.empty()) continue;
    if (t.size() > 200) t = t.substr(0, 200) + "…";
    // The cut above counts bytes and can split a multi-byte character; the lossy decoding drops
    // the broken remainder.
    return utf8_lossy(t);
  }
  return "команда завершилась с кодом " + std::to_string(status);
}

const char* service_state_name(State state) {
  for (const auto& s : kStateNames)
    if (s.state == state) return s.name;
  return "unknown";
}

std::optional<State> service_state_from_name(std::string_view name) {
  for (const auto& s : kStateNames)
    if (name == s.name) return s.state;
  return std::nullopt;
}

// Fills `h` in place and returns early once the state is settled, leaving the fields not reached
// as the caller passed them.
void read_service_state(ServiceHealth& h, std::string_view show_output, int status,
                        std::optional<double> uptime_s, std::optional<long long> server_now_s) {
  std::map<std::string, std::string, std::less<>> props;
  for (std::string_view line : lines_of(show_output)) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // The split is at the first "=", so a value may contain more of them. When a key repeats,
    // emplace keeps its first value.
    props.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  auto prop = [&](std::string_view key) -> std::string {
    auto it = props.find(key);
    return it == props.end() ? std::string() : it->second;
  };
  // This is the line the probe's shell prints as kNoSystemctlLine, read here as if it were a
  // property.
  if (prop("NoSystemctl") == "yes") {
    h.state = State::NoSystemd;
    return;
  }
  const std::string load = prop("LoadState"), active = prop("ActiveState");
  if (load.empty() && active.empty()) {
    // systemctl without systemd as PID 1 (a container, another init)
    // says so and fails; anything else is a read that failed.
    if (show_output.find("not been booted with systemd") != std::string_view::npos ||
        show_output.find("Failed to connect to bus: Host is down") != std::string_view::npos) {
      h.state = State::NoSystemd;
    } else {
      h.state = State::Unknown;
      h.failures.push_back("Состояние службы: " + command_failure_text(show_output, status));
    }
    return;
  }
  // The raw words are stored before the state is chosen, so they are there for NoUnit and Unknown
  // too.
  h.active_state = active;
  h.sub_state = prop("SubState");
  h.result = prop("Result");
  h.exit_status = number_of<int>(prop("ExecMainStatus"));
  h.restarts = number_of<int>(prop("NRestarts"));
  // Must come before the ActiveState test: systemd reports a unit it cannot find as "inactive",
  // which would otherwise read as Stopped.
  if (load == "not-found") {
    h.state = State::NoUnit;
    return;
  }
  if (active == "active" || active == "reloading") h.state = State::Running;
  else if (active == "failed") h.state = State::Failed;
  else if (active == "activating" || active == "deactivating") h.state = State::Restarting;
  else if (active == "inactive") h.state = State::Stopped;
  else h.state = State::Unknown;
  // Monotonic timestamps count from the boot: the uptime and the server's
  // clock place them in time without reading a time zone.
  const auto mono_us = number_of<long long>(
      prop(h.state == State::Running ? "ActiveEnterTimestampMonotonic" : "StateChangeTimestampMonotonic"));
  // A zero timestamp means the event has not happened since boot. The extra second tolerates an
  // uptime read slightly before the state. Example: uptime 1000 s, timestamp 400000000 µs and
  // server time 5000 put the change 600 s ago, so `since` is 4400.
  if (mono_us && *mono_us > 0 && uptime_s && server_now_s && *mono_us / 1e6 <= *uptime_s + 1)
    h.since = *server_now_s - std::llround(*uptime_s - *mono_us / 1e6);
}

DiskReadings parse_df(std::string_view output) {
  std::vector<DiskFree> found;
  bool header = true;
  for (std::string_view line : lines_of(output)) {
    if (header) {
      header = false;
      continue;
    }
    // Filesystem, size, used, available, capacity, mount point; the first
    // and the last may hold blanks, the numbers and the "%" never do.
    const auto f = fields_of(line);
    // Looks for the first percentage with three numbers before it and a field after it, instead of
    // fixed columns, since a filesystem name with blanks shifts them. Starting at 3 keeps f[i - 3]
    // in range.
    for (size_t i = 3; i + 1 < f.size(); ++i) {
      if (f[i].size() < 2 || f[i].back() != '%' || !number_of<int>(f[i].substr(0, f[i].size() - 1))) continue;
      const auto size = number_of<std::uint64_t>(f[i - 3]);
      const auto used = number_of<std::uint64_t>(f[i - 2]);
      const auto avail = number_of<std::uint64_t>(f[i - 1]);
      if (!size || !used || !avail) continue;
      DiskFree d;
      // Takes the rest of the original line from the mount field on, so that blanks within the
      // path survive.
      d.mount = trim(line.substr(static_cast<size_t>(f[i + 1].data() - line.data())));
      d.size_bytes = *size * 1024;
      d.free_bytes = *avail * 1024;
      // The share is taken of used plus available, not of the size, which can include blocks
      // reserved for root. With 600 used and 300 available, 1000 * 300 / 900 rounds to 333 and
      // gives 33.3.
      const std::uint64_t counted = *used + *avail;
      // One decimal is all anyone reads.
      d.free_percent =
          counted ? std::round(1000.0 * static_cast<double>(*avail) / static_cast<double>(counted)) / 10 : 0;
      found.push_back(d);
      break;
    }
  }
  DiskReadings r;
  // With two lines the order decides, not the mount name: when /var lies on the root filesystem,
  // both lines name "/".
  if (found.size() >= 2) {
    r.var_disk = found[0];
    r.root_disk = found[1];
  } else if (found.size() == 1) {
    // df names only the paths it could look at; /var may be missing.
    (found[0].mount == "/" ? r.root_disk : r.var_disk) = found[0];
  }
  return r;
}

// The trim is needed because number_of would refuse the newline that ends the output.
std::optional<long long> parse_epoch(std::string_view output) { return number_of<long long>(trim(output)); }

std::optional<double> parse_uptime(std::string_view output) {
  const std::string text = trim(output);
  const auto f = fields_of(text);
  if (f.empty()) return std::nullopt;
  auto v = number_of<double>(f[0]);
  // from_chars also accepts "inf" and "nan", which would spoil the later arithmetic with the
  // uptime.
  if (v && (*v < 0 || !std::isfinite(*v))) return std::nullopt;
  return v;
}

// Optionals are tested for presence, not value, so an exit status of 0 is still written. The keys
// must match those in health_from_json.
Json health_json(const ServiceHealth& h) {
  Json j = Json::object();
  j["service"] = service_state_name(h.state);
  if (!h.active_state.empty()) j["active_state"] = h.active_state;
  if (!h.sub_state.empty()) j["sub_state"] = h.sub_state;
  if (!h.result.empty()) j["result"] = h.result;
  if (h.exit_status) j["exit_status"] = *h.exit_status;
  if (h.restarts) j["restarts"] = *h.restarts;
  if (h.since) j["since"] = *h.since;
  if (h.var_disk) j["var"] = disk_json(*h.var_disk);
  if (h.root_disk) j["root"] = disk_json(*h.root_disk);
  if (h.clock_offset_s) j["clock_offset_s"] = *h.clock_offset_s;
  if (h.uptime_s) j["uptime_s"] = *h.uptime_s;
  if (!h.failures.empty()) j["failures"] = h.failures;
  return j;
}

std::optional<ServiceHealth> health_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  ServiceHealth h;
  // An unfamiliar name becomes Unknown; without a readable name the state keeps its default.
  if (auto name = member<std::string>(j, "service"))
    h.state = service_state_from_name(*name).value_or(State::Unknown);
  h.active_state = member<std::string>(j, "active_state").value_or("");
  h.sub_state = member<std::string>(j, "sub_state").value_or("");
  h.result = member<std::string>(j, "result").value_or("");
  h.exit_status = member<int>(j, "exit_status");
  h.restarts = member<int>(j, "restarts");
  h.since = member<long long>(j, "since");
  if (j.contains("var")) h.var_disk = disk_of(j["var"]);
  if (j.contains("root")) h.root_disk = disk_of(j["root"]);
  h.clock_offset_s = member<long long>(j, "clock_offset_s");
  h.uptime_s = member<double>(j, "uptime_s");
  // Entries that are not strings are skipped, and the rest keep their order.
  if (j.contains("failures") && j["failures"].is_array())
    for (const Json& f : j["failures"])
      if (f.is_string()) h.failures.push_back(f.get<std::string>());
  return h;
}

}  // namespace tavrix
