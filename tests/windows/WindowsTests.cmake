# The test programs built for Windows run under Wine on this machine
# (scripts/test-windows). Paths compiled into them are reached through
# drive Z:, Wine's view of the Unix root; the stand-in servers stay this
# machine's own Linux programs (tests/support/wine_host.h).
set(tavrix_test_path_prefix "Z:")

set(TAVRIX_HOST_SSH_STANDIN "" CACHE FILEPATH "The Linux build's tavrix_ssh_standin")
set(TAVRIX_HOST_LM_API_STANDIN "" CACHE FILEPATH "The Linux build's tavrix_lm_api_standin")
set(TAVRIX_WINDOWS_HTTPLIB_DIR "" CACHE PATH "A folder holding cpp-httplib's single-header httplib.h")
set(TAVRIX_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "The private Wine prefix of the test run")
foreach(v TAVRIX_HOST_SSH_STANDIN TAVRIX_HOST_LM_API_STANDIN TAVRIX_WINDOWS_HTTPLIB_DIR)
  if(NOT ${v})
    message(FATAL_ERROR "${v} is not set: build the Windows tests with scripts/test-windows")
  endif()
endforeach()

# cpp-httplib as its single header (Debian ships it split, built for Linux),
# with OpenSSL for the HTTPS stand-in, which runs inside the test process.
find_library(TAVRIX_WINDOWS_LIBSSL libssl.a PATHS ${TAVRIX_WINDOWS_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
add_library(tavrix_windows_libssl STATIC IMPORTED)
set_target_properties(tavrix_windows_libssl PROPERTIES
  IMPORTED_LOCATION ${TAVRIX_WINDOWS_LIBSSL}
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
file(COPY ${TAVRIX_WINDOWS_HTTPLIB_DIR}/httplib.h DESTINATION ${CMAKE_BINARY_DIR}/httplib-header)
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
set_target_properties(PkgConfig::HTTPLIB PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/httplib-header
  INTERFACE_COMPILE_DEFINITIONS CPPHTTPLIB_OPENSSL_SUPPORT
  INTERFACE_LINK_LIBRARIES "tavrix_windows_libssl;ws2_32;crypt32")

# Sources left out of the Windows build: each is about a part only Linux
# has (windows/not_under_wine.txt names their tests and why).
set(tavrix_not_on_windows)

# Qt's Russian texts beside the test programs, where the Windows program
# carries them (they are the same files on every platform).
file(COPY /usr/share/qt6/translations/qtbase_ru.qm DESTINATION ${CMAKE_BINARY_DIR}/tests/translations)

# Every test program runs through the Wine wrapper: a private prefix, the
# Qt and compiler DLLs on Wine's path, and the clean-up of stand-ins that a
# test left running.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
  OUTPUT_VARIABLE tavrix_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
  OUTPUT_VARIABLE tavrix_winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(tavrix_libstdcxx_dir "${tavrix_libstdcxx}" DIRECTORY)
get_filename_component(tavrix_winpthread_dir "${tavrix_winpthread}" DIRECTORY)
set(tavrix_wine_path "Z:${TAVRIX_WINDOWS_PREFIX}/bin;Z:${tavrix_libstdcxx_dir};Z:${tavrix_winpthread_dir}")
string(REPLACE "/" "\\" tavrix_wine_path "${tavrix_wine_path}")
set(tavrix_qt_plugins "Z:${TAVRIX_WINDOWS_PREFIX}/plugins")
string(REPLACE "/" "\\" tavrix_qt_plugins "${tavrix_qt_plugins}")
# The fonts of the offscreen platform: Wine's own and this machine's, as a
# Windows program under Wine sees them, without the colour emoji font
# (Windows' text drawing has none; the windows platform's runs see the same).
set(tavrix_test_fonts_dir ${CMAKE_BINARY_DIR}/tests/fonts)
file(REMOVE_RECURSE ${tavrix_test_fonts_dir})
file(MAKE_DIRECTORY ${tavrix_test_fonts_dir})
file(GLOB tavrix_font_files /usr/share/wine/fonts/*.ttf /usr/share/fonts/truetype/*/*.ttf
     /usr/share/fonts/truetype/*/*.ttc /usr/share/fonts/opentype/*/*.otf)
foreach(font ${tavrix_font_files})
  get_filename_component(font_name ${font} NAME)
  if(NOT font_name MATCHES "[Ee]moji")
    file(CREATE_LINK ${font} ${tavrix_test_fonts_dir}/${font_name} SYMBOLIC)
  endif()
endforeach()
set(tavrix_test_fonts "Z:${tavrix_test_fonts_dir}")
string(REPLACE "/" "\\" tavrix_test_fonts "${tavrix_test_fonts}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
