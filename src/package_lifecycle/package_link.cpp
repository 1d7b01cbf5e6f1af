#include "package_lifecycle/package_link.h"

#include <QByteArray>
#include <QChar>
#include <QString>
#include <stdexcept>

#include "core/ascii_url.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace tavrix {

namespace {

std::string lower(std::string_view text) { return to_std(to_q(text).toLower()); }

}  // namespace

std::optional<std::string> release_file_name(std::string_view download_url) {
  std::string path;
  try {
    path = split_url(download_url).path;
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  // Invalid UTF-8 after decoding shows as the replacement character.
  const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(QByteArray::fromStdString(path)));
  return to_std(decoded.mid(decoded.lastIndexOf(QLatin1Char('/')) + 1));
}

bool link_ends_with_deb(std::string_view text) {
  const std::string low = lower(text);
  return low.size() >= 4 && low.compare(low.size() - 4, 4, ".deb") == 0;
}

std::string deb_basename(std::string_view url) {
  const std::optional<std::string> file = release_file_name(url);
  if (!file || !link_ends_with_deb(*file)) return "module.deb";
  QString out;
  for (char32_t c : to_q(*file).toUcs4()) {
    if (QChar::isLetterOrNumber(c) || c == U'_' || c == U'.' || c == U'-')
      out += QString::fromUcs4(&c, 1);
    else
      out += QLatin1Char('_');
  }
  return to_std(out);
}

std::string expected_version_from_name(std::string_view name) {
  static const Regex re(R"((\d+(?:\.\d+){1,3}(?:-\d+)?))", Regex::kNone);
  return re.first_group(name).value_or("");
}

std::string remote_deb_path(std::string_view basename, std::string_view folder) {
  std::string f(folder);
  if (f.empty() || f.back() != '/') f += '/';
  return f + std::string(basename);
}

bool secure_download_link(std::string_view url) {
  const std::string low = lower(trim(url));
  return low.rfind("https://", 0) == 0;
}

}  // namespace tavrix
