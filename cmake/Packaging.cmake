# Installation (cmake --install) and the Debian package (cpack, scripts/package).
include(GNUInstallDirs)

set(TAVRIX_PACKAGE_MAINTAINER "Tavrix developers <tavrix@users.noreply.invalid>"
    CACHE STRING "Maintainer named in the Debian package and its changelog")

install(TARGETS tavrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/data/tavrix.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/tavrix.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/data/tavrix.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)

# The manual page and the changelog carry the version from project(); both
# are compressed the way Debian wants them (gzip -9n: no name, no time stamp).
find_program(GZIP_PROGRAM gzip REQUIRED)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(_tavrix_epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  string(TIMESTAMP _tavrix_epoch "%s" UTC)
endif()
execute_process(COMMAND date -u -R -d "@${_tavrix_epoch}"
                OUTPUT_VARIABLE TAVRIX_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE)
set(_tavrix_doc ${CMAKE_BINARY_DIR}/package-doc)
configure_file(${CMAKE_SOURCE_DIR}/data/tavrix.1 ${_tavrix_doc}/tavrix.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/changelog.in ${_tavrix_doc}/changelog @ONLY)
foreach(_doc tavrix.1 changelog)
  add_custom_command(OUTPUT ${_tavrix_doc}/${_doc}.gz
                     COMMAND ${GZIP_PROGRAM} -9nkf ${_tavrix_doc}/${_doc}
                     DEPENDS ${_tavrix_doc}/${_doc} VERBATIM)
endforeach()
add_custom_target(tavrix_package_doc ALL
                  DEPENDS ${_tavrix_doc}/tavrix.1.gz ${_tavrix_doc}/changelog.gz)
install(FILES ${_tavrix_doc}/tavrix.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_tavrix_doc}/changelog.gz ${CMAKE_SOURCE_DIR}/data/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrix)
set(CPACK_PACKAGE_VENDOR "Tavrix developers")
set(CPACK_PACKAGE_CONTACT "${TAVRIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "manage servers that run the marking system's local module")
# The synopsis is the summary above; these lines become the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tavrix is a desktop program with a Russian interface for administrators of
Ubuntu servers that run the local module of the national product-marking
system (the package regime). It keeps a list of servers with their SSH
credentials, probes them, installs or updates the module through an
interactive installer session, changes the INN in the module's
configuration and checks marking codes.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# Libraries the executable links come from dpkg-shlibdeps; what it only opens
# at run time is named here: the colour emoji of tabs and buttons, Qt's own
# Russian texts (standard buttons, context menus), and a Secret Service for
# passwords (without one they live in memory for a single run).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-color-emoji, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libsecret-tools")
include(CPack)
