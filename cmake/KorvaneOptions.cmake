# One interface target carries warnings, Qt strictness and sanitizers for the project's own code.
add_library(korvane_options INTERFACE)
target_compile_options(korvane_options INTERFACE -Wall -Wextra -Wpedantic)
if(KORVANE_WERROR)
    target_compile_options(korvane_options INTERFACE -Werror)
endif()
target_compile_definitions(korvane_options INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_FOREACH
    QT_DEPRECATED_WARNINGS)

if(KORVANE_SANITIZE)
    set(_san "-fsanitize=${KORVANE_SANITIZE}")
    add_compile_options(${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(${_san})
    # GCC's flow analysis reports false "may be used uninitialized" on std::optional once the
    # sanitizers instrument the code; the normal build keeps the warning.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(korvane_options INTERFACE -Wno-maybe-uninitialized)
    endif()
endif()

# korvane_check_setting(<variable> <regex> <length> <what it must be>): stops the configuration
# when a build setting does not fit (a length of 0 checks no length; CMake's regexes have no {n}).
function(korvane_check_setting variable regex length what)
    string(LENGTH "${${variable}}" _len)
    if(NOT "${${variable}}" MATCHES "${regex}" OR (length GREATER 0 AND NOT _len EQUAL length))
        message(FATAL_ERROR "${variable} must be ${what}")
    endif()
endfunction()
