# The libraries of the Windows build: OpenSSL (crypto for libssh and the
# self-update's digest), libssh, libcurl on Schannel, PCRE2 and libidn, all
# static, from TAVRIX_WINDOWS_PREFIX (scripts/build-windows-deps); zlib, also
# static, from the MinGW tree; nlohmann/json, header-only, from the build
# machine. Each becomes the imported target the Linux build gets from
# pkg-config, so the rooms' CMakeLists name the same targets on both.
if(NOT TAVRIX_WINDOWS_PREFIX)
  message(FATAL_ERROR "TAVRIX_WINDOWS_PREFIX names the folder of the Windows libraries "
                      "(scripts/build-windows-deps --print-prefix)")
endif()

function(tavrix_windows_static_library target header library)
  find_path(_inc_${target} ${header} PATHS ${TAVRIX_WINDOWS_PREFIX}/include NO_DEFAULT_PATH)
  find_library(_lib_${target} ${library} PATHS ${TAVRIX_WINDOWS_PREFIX}/lib NO_DEFAULT_PATH)
  if(NOT _inc_${target} OR NOT _lib_${target})
    message(FATAL_ERROR "${library} is missing from ${TAVRIX_WINDOWS_PREFIX}: run scripts/build-windows-deps")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${_lib_${target}}
    INTERFACE_INCLUDE_DIRECTORIES ${_inc_${target}})
  set(extra ${ARGN})
  cmake_parse_arguments(arg "" "" "DEFINES;LIBS" ${extra})
  if(arg_DEFINES)
    set_property(TARGET ${target} PROPERTY INTERFACE_COMPILE_DEFINITIONS ${arg_DEFINES})
  endif()
  if(arg_LIBS)
    set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES ${arg_LIBS})
  endif()
endfunction()

# Always the static zlib: the program ships no zlib1.dll.
find_library(TAVRIX_WINDOWS_ZLIB NAMES libz.a REQUIRED)

tavrix_windows_static_library(OpenSSL::Crypto openssl/evp.h libcrypto.a
  LIBS ws2_32 crypt32 bcrypt user32 advapi32)
# libssh's calls into OpenSSL's (absent) engine layer, answered "none".
add_library(tavrix_openssl_no_engine STATIC ${CMAKE_CURRENT_LIST_DIR}/windows/openssl_no_engine.c)
tavrix_windows_static_library(PkgConfig::LIBSSH libssh/libssh.h libssh.a
  DEFINES LIBSSH_STATIC=1
  LIBS OpenSSL::Crypto tavrix_openssl_no_engine ${TAVRIX_WINDOWS_ZLIB} ws2_32 iphlpapi)
tavrix_windows_static_library(PkgConfig::LIBCURL curl/curl.h libcurl.a
  DEFINES CURL_STATICLIB
  LIBS ${TAVRIX_WINDOWS_ZLIB} ws2_32 crypt32 bcrypt secur32 advapi32)
tavrix_windows_static_library(PkgConfig::PCRE2 pcre2.h libpcre2-8.a DEFINES PCRE2_STATIC)
tavrix_windows_static_library(PkgConfig::LIBIDN idna.h libidn.a DEFINES LIBIDN_STATIC)

# nlohmann/json is headers only: a copy of the build machine's headers, so
# that the machine's /usr/include never comes before the MinGW headers.
set(_json_src /usr/include/nlohmann)
if(NOT EXISTS ${_json_src}/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp is missing: install nlohmann-json3-dev")
endif()
file(COPY ${_json_src} DESTINATION ${CMAKE_BINARY_DIR}/host-headers)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/host-headers)

# Unicode Windows APIs (the W forms) throughout; no min/max macros.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
