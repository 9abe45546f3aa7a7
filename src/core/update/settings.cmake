# The file-sharing site that holds the installers the updater downloads (HTTPS). It can also be
# replaced at run time by the environment variable of the same name.
set(KORVANE_SHARE_SITE_HOST "share.korvane.test" CACHE STRING
    "Host of the file-sharing site whose share pages the updater resolves (HTTPS, port 443)")
# Where the share site's direct links point. The updater downloads only from the share site's host,
# this host, and the names under them. Replaceable at run time by the environment variable too.
set(KORVANE_INSTALLER_HOST "dl.korvane.test" CACHE STRING
    "Host the share site's direct download links point to (HTTPS)")
# The Ed25519 public key that every release is signed for (Base64 of its 32 bytes; see
# scripts/sign-release). The private key is never in the tree. The environment variable of the same
# name replaces it at run time (tests sign with a key pair of their own).
set(KORVANE_RELEASE_PUBLIC_KEY "D+wN3KHKf1Jlweg0KF2HHDoJBOSzsT1iQ0lDmuqDm+U=" CACHE STRING
    "Ed25519 public key of the release signatures: Base64 of the 32 key bytes")

korvane_check_setting(KORVANE_SHARE_SITE_HOST "^([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])$" 0 "a host name or an address")
korvane_check_setting(KORVANE_INSTALLER_HOST "^[A-Za-z0-9.-]+$" 0 "a host name")
korvane_check_setting(KORVANE_RELEASE_PUBLIC_KEY "^[A-Za-z0-9+/]+=$" 44 "Base64 of 32 bytes (44 characters)")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
    ${CMAKE_CURRENT_BINARY_DIR}/generated/update/build_settings.h @ONLY)
target_include_directories(korvane_core PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
