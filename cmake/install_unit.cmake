# Run at install time: writes the filter's systemd unit for the prefix being
# installed to. For /usr it goes where Debian keeps system units; for any other
# prefix (a staged or a user install) under the prefix, so that such an install
# touches nothing outside it. Expects PURLOW_UNIT_TEMPLATE, PURLOW_UNIT_BUILD,
# PURLOW_UNIT_STATE and PURLOW_SBINDIR.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_unit_dir "/lib/systemd/system")
else()
  set(_unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
set(PURLOW_FILTER_BIN "${CMAKE_INSTALL_PREFIX}/${PURLOW_SBINDIR}/PurlowFilter")
set(PURLOW_APP_BINARY "${CMAKE_INSTALL_PREFIX}/bin/purlow")
configure_file("${PURLOW_UNIT_TEMPLATE}" "${PURLOW_UNIT_BUILD}/purlow-filter.service" @ONLY)
file(INSTALL "${PURLOW_UNIT_BUILD}/purlow-filter.service" DESTINATION "${_unit_dir}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
