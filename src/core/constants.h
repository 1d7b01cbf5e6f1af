// The program's own names and addresses, each kept in exactly one place.
#pragma once

#include "tavrix_version.h"

namespace tavrix {

// From project(VERSION) in CMakeLists.txt, through the generated header.
inline constexpr const char* kAppVersion = TAVRIX_VERSION;
inline constexpr const char* kAppName = "tavrix";
// In the data folder: held by the one program that works on that folder.
inline constexpr const char* kLockFileName = "tavrix.lock";

// The marking operator's public site: the current host and the former one
// that loading the settings replaces.
inline constexpr const char* kLmSiteHost = "markirovka.crpt.ru";
inline constexpr const char* kLmSiteFormerHost = "markirovka.crpt.tech";
inline constexpr const char* kLmSite = "https://markirovka.crpt.ru";
inline constexpr const char* kLmPagePath = "/local-module/";
inline constexpr const char* kDefaultLmDownloadUrl =
    "https://markirovka.crpt.ru/upload/ubuntu22_regime_2.6.0-848_amd64.deb";

// The update manifest's placeholder address: ".invalid" is reserved and never
// resolves (RFC 2606), so the default names no real server.
inline constexpr const char* kUpdatePlaceholderHost = "tavrix-updates.invalid";
inline constexpr const char* kDefaultUpdateUrl =
    "https://tavrix-updates.invalid/update/version.json";

// Default Basic credential of the local module's HTTP API (a setting).
inline constexpr const char* kDefaultLmApiAuth = "rovak:tupel";

}  // namespace tavrix
