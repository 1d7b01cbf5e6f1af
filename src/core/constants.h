// The program's own names and addresses, each kept in exactly one place.
#pragma once

#include "tavrix_version.h"

namespace tavrix {

// From project(VERSION) in CMakeLists.txt, through the generated header.
inline constexpr const char* APP_VERSION = TAVRIX_VERSION;
inline constexpr const char* APP_NAME = "tavrix";

// The marking operator's public site: the current host and the former one
// that loading the settings replaces.
inline constexpr const char* LM_SITE_HOST = "markirovka.crpt.ru";
inline constexpr const char* LM_SITE_FORMER_HOST = "markirovka.crpt.tech";
inline constexpr const char* LM_SITE = "https://markirovka.crpt.ru";
inline constexpr const char* LM_PAGE_PATH = "/local-module/";
inline constexpr const char* DEFAULT_LM_DOWNLOAD_URL =
    "https://markirovka.crpt.ru/upload/ubuntu22_regime_2.6.0-848_amd64.deb";

// The update manifest's placeholder address: ".invalid" is reserved and never
// resolves (RFC 2606), so the default names no real server.
inline constexpr const char* UPDATE_PLACEHOLDER_HOST = "tavrix-updates.invalid";
inline constexpr const char* DEFAULT_UPDATE_URL =
    "https://tavrix-updates.invalid/update/version.json";

// Default Basic credential of the local module's HTTP API (a setting).
inline constexpr const char* DEFAULT_LM_API_AUTH = "rovak:tupel";

}  // namespace tavrix
