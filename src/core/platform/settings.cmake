# The Huya stream key. It can also be replaced at run time by the environment variable of the same name.
set(KORVANE_HUYA_CTSKEY "10057025631360000000" CACHE STRING "Huya stream key: 20 decimal digits")

korvane_check_setting(KORVANE_HUYA_CTSKEY "^[0-9]+$" 20 "20 decimal digits")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
    ${CMAKE_CURRENT_BINARY_DIR}/generated/platform/build_settings.h @ONLY)
target_include_directories(korvane_core PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
