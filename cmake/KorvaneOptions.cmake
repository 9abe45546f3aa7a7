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

# Debug information is written compressed (zlib): every test program links the core statically,
# and a checkout with its build trees (normal, ASan, TSan) would otherwise take some 15 GB.
include(CheckCompilerFlag)
include(CheckLinkerFlag)
check_compiler_flag(CXX -gz KORVANE_COMPILER_HAS_GZ)
check_linker_flag(CXX -gz KORVANE_LINKER_HAS_GZ)
if(KORVANE_COMPILER_HAS_GZ AND KORVANE_LINKER_HAS_GZ)
    add_compile_options(-gz)
    add_link_options(-gz)
endif()

# korvane_check_setting(<variable> <regex> <length> <what it must be>): stops the configuration
# when a build setting does not fit (a length of 0 checks no length; CMake's regexes have no {n}).
function(korvane_check_setting variable regex length what)
    string(LENGTH "${${variable}}" _len)
    if(NOT "${${variable}}" MATCHES "${regex}" OR (length GREATER 0 AND NOT _len EQUAL length))
        message(FATAL_ERROR "${variable} must be ${what}")
    endif()
endfunction()

# The one version number is project(VERSION): the programs, the AppStream release and the package
# take it from there.
configure_file(${CMAKE_CURRENT_LIST_DIR}/korvane_version.h.in ${CMAKE_BINARY_DIR}/generated/korvane_version.h @ONLY)
target_include_directories(korvane_options INTERFACE ${CMAKE_BINARY_DIR}/generated)

# The hardening Debian builds its packages with (dpkg-buildflags with hardening=+all): fortified
# libc calls, stack protector, full RELRO with BIND_NOW. Off in sanitizer builds, which are not
# shipped; fortification needs an optimising build type.
option(KORVANE_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)
find_program(KORVANE_DPKG_BUILDFLAGS dpkg-buildflags)
if(KORVANE_HARDENING AND NOT KORVANE_SANITIZE AND KORVANE_DPKG_BUILDFLAGS)
    set(_hardening_compile "")
    set(_hardening_link "")
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                                ${KORVANE_DPKG_BUILDFLAGS} --get ${kind}
            OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        separate_arguments(_flags UNIX_COMMAND "${_flags}")
        foreach(flag ${_flags})
            # Only the hardening: optimisation, debug information and warnings stay the build type's.
            if(flag MATCHES "^-D_FORTIFY_SOURCE=|^-fstack-protector|^-fstack-clash-protection$|^-fcf-protection")
                list(APPEND _hardening_compile ${flag})
            elseif(flag MATCHES "^-Wl,-z,(relro|now)$")
                list(APPEND _hardening_link ${flag})
            endif()
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES _hardening_compile)
    list(REMOVE_DUPLICATES _hardening_link)
    foreach(flag ${_hardening_compile})
        if(flag MATCHES "^-D_FORTIFY_SOURCE=")
            # -U first: a compiler that defines it already would warn about the redefinition.
            target_compile_options(korvane_options INTERFACE
                $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>
                $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${flag}>)
        else()
            target_compile_options(korvane_options INTERFACE ${flag})
        endif()
    endforeach()
    target_link_options(korvane_options INTERFACE ${_hardening_link})
    message(STATUS "Hardening: ${_hardening_compile} ${_hardening_link}")
endif()
