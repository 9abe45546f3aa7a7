# The maker's service and the cookie pool's cipher keys, shared by the recorder, korvane-cli and
# korvane-service. Each can also be replaced at run time by the environment variable of the same name.
set(KORVANE_SERVICE_HOST "127.0.0.1" CACHE STRING
    "Host of the maker's service (cookie pool and version check, plain HTTP on port 8111)")
set(KORVANE_COOKIE_AES_KEY "adea886045881de3d375b0a9b67990b1" CACHE STRING
    "AES-256 key of the cookie pool: 32 lower-case hex characters, used as they stand as the key bytes")
set(KORVANE_COOKIE_RC4_KEY "410ec76b0725c19c1cce65fd" CACHE STRING
    "RC4 key table of the machine identifier: 24 hex digits, three 4-byte groups in order")

if(NOT KORVANE_SERVICE_HOST MATCHES "^([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])$")
    message(FATAL_ERROR "KORVANE_SERVICE_HOST must be a host name or an address")
endif()
if(NOT KORVANE_COOKIE_AES_KEY MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "KORVANE_COOKIE_AES_KEY must be 32 lower-case hex characters")
endif()
string(LENGTH "${KORVANE_COOKIE_AES_KEY}" _korvane_aes_len)
if(NOT _korvane_aes_len EQUAL 32)
    message(FATAL_ERROR "KORVANE_COOKIE_AES_KEY must be 32 lower-case hex characters")
endif()
if(NOT KORVANE_COOKIE_RC4_KEY MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "KORVANE_COOKIE_RC4_KEY must be 24 hex digits")
endif()
string(LENGTH "${KORVANE_COOKIE_RC4_KEY}" _korvane_rc4_len)
if(NOT _korvane_rc4_len EQUAL 24)
    message(FATAL_ERROR "KORVANE_COOKIE_RC4_KEY must be 24 hex digits")
endif()

# A header in the build tree, so that changing a value rebuilds only what includes it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
    ${CMAKE_CURRENT_BINARY_DIR}/generated/cookies/build_settings.h @ONLY)
target_include_directories(korvane_core PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)

if(WIN32)
    # WMI for the disk serial numbers and MAC addresses of the machine identifier.
    target_link_libraries(korvane_core PRIVATE wbemuuid ole32 oleaut32)
endif()
