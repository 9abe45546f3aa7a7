# The maker's service and the cookie pool's cipher keys, shared by the recorder, korvane-cli and
# korvane-service. Each can also be replaced at run time by the environment variable of the same name.
set(KORVANE_SERVICE_HOST "127.0.0.1" CACHE STRING
    "Host of the maker's service (cookie pool and version check, plain HTTP on port 8111)")
set(KORVANE_COOKIE_AES_KEY "adea886045881de3d375b0a9b67990b1" CACHE STRING
    "AES-256 key of the cookie pool: 32 lower-case hex characters, used as they stand as the key bytes")
set(KORVANE_COOKIE_RC4_KEY "410ec76b0725c19c1cce65fd" CACHE STRING
    "RC4 key table of the machine identifier: 24 hex digits, three 4-byte groups in order")

korvane_check_setting(KORVANE_SERVICE_HOST "^([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])$" 0 "a host name or an address")
korvane_check_setting(KORVANE_COOKIE_AES_KEY "^[0-9a-f]+$" 32 "32 lower-case hex characters")
korvane_check_setting(KORVANE_COOKIE_RC4_KEY "^[0-9A-Fa-f]+$" 24 "24 hex digits")

# A header in the build tree, so that changing a value rebuilds only what includes it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
    ${CMAKE_CURRENT_BINARY_DIR}/generated/cookies/build_settings.h @ONLY)
target_include_directories(korvane_core PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)

if(WIN32)
    # WMI for the disk serial numbers and MAC addresses of the machine identifier.
    target_link_libraries(korvane_core PRIVATE wbemuuid ole32 oleaut32)
endif()
