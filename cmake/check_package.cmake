# Run by CPack before it builds the package: the programs look for the installed
# app where the build was configured to put it, and the package puts it under
# /usr. A tree configured for another prefix would make a package that runs as
# a stray copy (no filter service, no notifications), so it is refused.
if(NOT CPACK_PURLOW_PACKAGED_DIR STREQUAL "/usr")
  message(FATAL_ERROR "The package installs under /usr, but this build looks for the app under "
                      "\"${CPACK_PURLOW_PACKAGED_DIR}\": configure it with -DCMAKE_INSTALL_PREFIX=/usr.")
endif()
