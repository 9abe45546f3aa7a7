# The file-sharing site that holds the installers the updater downloads (HTTPS). It can also be
# replaced at run time by the environment variable of the same name.
set(KORVANE_SHARE_SITE_HOST "share.korvane.test" CACHE STRING
    "Host of the file-sharing site whose share pages the updater resolves (HTTPS, port 443)")

korvane_check_setting(KORVANE_SHARE_SITE_HOST "^([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])$" 0 "a host name or an address")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
    ${CMAKE_CURRENT_BINARY_DIR}/generated/update/build_settings.h @ONLY)
target_include_directories(korvane_core PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
