# The desktop integration files, the manual pages, the software-centre entry and
# the Debian package (cpack -G DEB, which always installs under /usr).
include(GNUInstallDirs)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/purlow.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
configure_file(${PROJECT_SOURCE_DIR}/packaging/com.purlow.app.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/com.purlow.app.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/com.purlow.app.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/assets/logo.svg DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps
        RENAME purlow.svg)
# The same logo as PNGs at the sizes menus and panels ask the icon theme for.
set(_icon_sizes 16 22 24 32 48 64 128 256 512)
add_executable(purlow_icon_sizes ${PROJECT_SOURCE_DIR}/packaging/icon_sizes.cpp)
target_link_libraries(purlow_icon_sizes PRIVATE Qt6::Gui)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/icons/stamp
                   COMMAND purlow_icon_sizes ${PROJECT_SOURCE_DIR}/assets/logo.png ${CMAKE_BINARY_DIR}/icons
                           ${_icon_sizes}
                   COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/icons/stamp
                   DEPENDS purlow_icon_sizes ${PROJECT_SOURCE_DIR}/assets/logo.png)
add_custom_target(purlow_icons ALL DEPENDS ${CMAKE_BINARY_DIR}/icons/stamp)
foreach(_size ${_icon_sizes})
  install(FILES ${CMAKE_BINARY_DIR}/icons/${_size}x${_size}/apps/purlow.png
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${_size}x${_size}/apps)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/purlow.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME purlow)

# Debian wants the changelog and the users' README compressed, reproducibly
# (no name, no time).
find_program(GZIP gzip REQUIRED)
foreach(_doc changelog README)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${_doc}.gz
                     COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/${_doc} > ${CMAKE_BINARY_DIR}/${_doc}.gz
                     DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${_doc})
  install(FILES ${CMAKE_BINARY_DIR}/${_doc}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endforeach()
add_custom_target(purlow_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz ${CMAKE_BINARY_DIR}/README.gz)

# Manual pages: the build's paths and version filled in, then compressed the
# same way.
foreach(_page purlow.1 PurlowFilter.8)
  string(REGEX MATCH "[0-9]$" _section ${_page})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/man/${_page}.in ${CMAKE_BINARY_DIR}/man/${_page} @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${_page}.gz
                     COMMAND ${GZIP} -9nc ${CMAKE_BINARY_DIR}/man/${_page} > ${CMAKE_BINARY_DIR}/man/${_page}.gz
                     DEPENDS ${CMAKE_BINARY_DIR}/man/${_page})
  list(APPEND _man_pages ${CMAKE_BINARY_DIR}/man/${_page}.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/${_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section})
endforeach()
add_custom_target(purlow_man ALL DEPENDS ${_man_pages})

configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/postrm.in ${CMAKE_BINARY_DIR}/debian/postrm @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME purlow)
set(CPACK_PACKAGE_VERSION ${PURLOW_VERSION})
set(CPACK_PACKAGE_CONTACT "The Purlow developers <dev@purlow.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "network usage monitor and per-app firewall")
set(CPACK_PACKAGE_DESCRIPTION "Purlow shows where the computer's network data goes: per day, hour, app,
remote host and network, with the live speed, a data plan, ping and outage
history, speed tests and the router's own counters. Its filter service decides
each new outgoing connection by per-app rules.")
# The programs carry the installed app's paths (build_settings.h), so the tree
# must be configured for /usr too; cmake/check_package.cmake refuses otherwise.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PURLOW_PACKAGED_DIR ${PURLOW_INSTALL_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/check_package.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://purlow.app/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# What the programs run or read besides their libraries.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, iptables, curl, iputils-ping, xdg-utils, publicsuffix")
# Qt's Wayland platform: without it a Wayland session runs the app through XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_BINARY_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
