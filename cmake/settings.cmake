# Fixed values of the build. One generated header carries them into the code.
set(PURLOW_PRODUCT "Purlow" CACHE STRING "Product name")
set(PURLOW_VERSION "2.0.5" CACHE STRING "Version string")
set(PURLOW_APP_ID "com.purlow.app" CACHE STRING "App identifier")
set(PURLOW_FILTER_ID "com.purlow.app.filter" CACHE STRING "Filter program identifier")
set(PURLOW_TEAM_ID "PURLOWTEAM" CACHE STRING "Developer team identifier")
set(PURLOW_FILTER_DIR "/var/lib/${PURLOW_FILTER_ID}" CACHE STRING "The filter daemon's folder")
set(PURLOW_FILTER_SOCKET "/run/${PURLOW_FILTER_ID}.sock" CACHE STRING "The filter daemon's socket")
set(PURLOW_APP_BINARY "${CMAKE_INSTALL_PREFIX}/bin/purlow" CACHE STRING "The installed app program the filter accepts")
set(PURLOW_INSTALL_DIR "${CMAKE_INSTALL_PREFIX}" CACHE STRING "Where the app is installed (share/purlow/purlow.bundle marks it)")
set(PURLOW_UPDATE_TARGET "linux-x86_64" CACHE STRING "Update target")

if(PURLOW_TEST_ENDPOINTS)
  # Every outside endpoint on loopback; the tests start servers there.
  set(_base "http://127.0.0.1:18080")
  set(PURLOW_SSDP_ADDR "127.0.0.1" CACHE STRING "SSDP search target address")
  set(PURLOW_SSDP_PORT "11900" CACHE STRING "SSDP search target port")
else()
  set(_base "")
  set(PURLOW_SSDP_ADDR "239.255.255.250" CACHE STRING "SSDP search target address")
  set(PURLOW_SSDP_PORT "1900" CACHE STRING "SSDP search target port")
endif()
# The schemes the self-updater may fetch over, redirects included.
if(PURLOW_TEST_ENDPOINTS)
  set(PURLOW_FETCH_SCHEMES "http,https" CACHE STRING "Schemes the updater fetches over (curl's --proto list)")
else()
  set(PURLOW_FETCH_SCHEMES "https" CACHE STRING "Schemes the updater fetches over (curl's --proto list)")
endif()
if(_base)
  set(PURLOW_MANIFEST_URL "${_base}/latest.json" CACHE STRING "Update manifest address")
  set(PURLOW_CATALOG_URL "${_base}/catalog/" CACHE STRING "Catalog mirror base address")
  set(PURLOW_TRACE_URL "${_base}/cdn-cgi/trace" CACHE STRING "Public-IP trace endpoint")
  set(PURLOW_SPEED_URL "${_base}" CACHE STRING "Speed-test service base address")
else()
  set(PURLOW_MANIFEST_URL "https://updates.purlow.app/latest.json" CACHE STRING "Update manifest address")
  set(PURLOW_CATALOG_URL "https://catalog.purlow.app/" CACHE STRING "Catalog mirror base address")
  set(PURLOW_TRACE_URL "https://one.one.one.one/cdn-cgi/trace" CACHE STRING "Public-IP trace endpoint")
  set(PURLOW_SPEED_URL "https://speed.cloudflare.com" CACHE STRING "Speed-test service base address")
endif()
# Opened in the browser, never fetched by the app or its tests.
set(PURLOW_HELP_URL "https://purlow.app/purlow/" CACHE STRING "The product's help page")
# The minisign public key the update archives are checked with, as the
# build holds it (Base64 of the key file). The file is public; its secret key
# stays with whoever signs the releases, never in this repository.
set(PURLOW_UPDATE_KEY_FILE "${PROJECT_SOURCE_DIR}/packaging/update-key.pub" CACHE FILEPATH "minisign public-key file of the update archives")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PURLOW_UPDATE_KEY_FILE}")
execute_process(COMMAND base64 -w0 "${PURLOW_UPDATE_KEY_FILE}" OUTPUT_VARIABLE PURLOW_UPDATE_PUBKEY
                RESULT_VARIABLE _key_read)
if(NOT _key_read EQUAL 0 OR PURLOW_UPDATE_PUBKEY STREQUAL "")
  message(FATAL_ERROR "cannot read the update key ${PURLOW_UPDATE_KEY_FILE}")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)
