// Helper of bench/release-page.
//   generate FILE   writes a ~5 MB operator page with 10,000 package links
//   parse FILE      reads it with the program's page reader (decoding, block
//                   test, the three link patterns, resolution, ranking) and
//                   prints the release it found
//   links FILE      prints how many distinct link texts the reader collects
#include <fstream>
#include <iostream>
#include <string>

#include "package_lifecycle/release_page.h"
#include "platform/codecs.h"

namespace {

constexpr const char* kPageUrl = "https://markirovka.crpt.ru/local-module/";

int generate(const std::string& path) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">"
      "<title>Локальный модуль</title></head>\n<body>\n";
  const char* arch[] = {"amd64", "arm64", "x86_64", "aarch64"};
  const char* os[] = {"ubuntu22", "ubuntu20", "linux", "debian12", "astra"};
  // Filler of the kind real pages carry: attributes in quotes, Cyrillic
  // prose, inline script, links that are not packages.
  const std::string filler =
      "<div class=\"card\" data-id=\"x\">"
      "<p>Локальный модуль «Честного знака» устанавливается на сервер предприятия и "
      "проверяет коды маркировки.</p>"
      "<a class='doc-link' href='/docs/instrukciya.pdf' title='Инструкция'>Инструкция (PDF)</a> "
      "<script>dataLayer.push({'event': 'view'});</script>"
      "</div>\n";
  for (int i = 0; i < 10000; ++i) {
    const std::string name = std::string(os[i % 5]) + "_regime_2." + std::to_string(i % 40) + "." +
                             std::to_string(i % 7) + "-" + std::to_string(800 + i) + "_" + arch[i % 4] + ".deb";
    switch (i % 4) {
      case 0: page += "<a href=\"/upload/" + name + "\">Скачать " + name + "</a>\n"; break;
      case 1: page += "<a class=\"btn\" href='https://markirovka.crpt.ru/upload/" + name + "'>Скачать</a>\n"; break;
      case 2: page += "<script>var pkg = \"//cdn.crpt.ru/upload/" + name + "\";</script>\n"; break;
      default: page += "<p>Зеркало: https://mirror.crpt.ru/upload/" + name + " (резервная копия)</p>\n"; break;
    }
    page += filler;
  }
  page += "<p>Версия 2.6.0-848</p>\n</body></html>\n";
  std::ofstream(path, std::ios::binary) << page;
  std::cout << "bytes " << page.size() << "\n";
  return 0;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string body(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(body.data(), static_cast<std::streamsize>(body.size()));
  return body;
}

int parse(const std::string& path) {
  const std::string body = read_all(path);
  const auto release = tavrix::read_release_page(body, kPageUrl);
  std::cout << "version " << (release ? release->version : "-") << "\n"
            << "url " << (release ? release->download_url : "-") << "\n";
  return release ? 0 : 1;
}

// Not timed: how many distinct link texts the reader collects.
int count_links(const std::string& path) {
  std::cout << "links " << tavrix::collect_link_texts(tavrix::decode_page(read_all(path))).size() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "generate") return generate(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "parse") return parse(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "links") return count_links(argv[2]);
  std::cerr << "usage: " << argv[0] << " generate|parse|links FILE\n";
  return 2;
}
