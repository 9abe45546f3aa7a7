# The Huya stream key. It can also be replaced at run time by the environment variable of the same name.
set(KORVANE_HUYA_CTSKEY "10057025631360000000" CACHE STRING "Huya stream key: 20 decimal digits")

if(NOT KORVANE_HUYA_CTSKEY MATCHES "^[0-9]+$")
    message(FATAL_ERROR "KORVANE_HUYA_CTSKEY must be 20 decimal digits")
endif()
string(LENGTH "${KORVANE_HUYA_CTSKEY}" _korvane_ctskey_len)
if(NOT _korvane_ctskey_len EQUAL 20)
    message(FATAL_ERROR "KORVANE_HUYA_CTSKEY must be 20 decimal digits")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
    ${CMAKE_CURRENT_BINARY_DIR}/generated/platform/build_settings.h @ONLY)
target_include_directories(korvane_core PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
