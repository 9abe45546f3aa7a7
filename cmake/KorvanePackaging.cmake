# Where `cmake --install` puts the programs, and the Debian packages built from that (cpack -G DEB):
# `korvane` (component gui: the window, Upgrade, the desktop files) depends on `korvane-cli`
# (component cli: korvane-cli, korvane-service, the systemd user units, their man pages and the
# bash completion), which needs no Qt GUI, GStreamer, fonts or X, for a machine without a desktop.
# The recorder's real executable lives in lib/korvane/ beside the updater it starts (it looks for
# Upgrade in its own folder); its reminder sound is data, in share/korvane/; bin/korvane is a link.
set(KORVANE_PROGRAM_DIR lib/korvane)
set(KORVANE_APP_ID org.korvane.Korvane)
# The Debian revision counts packagings of one version (the package is not Debian-native, so its
# changelog is changelog.Debian.gz); packaging/changelog names both.
set(KORVANE_DEBIAN_REVISION 1)

install(TARGETS korvane RUNTIME DESTINATION ${KORVANE_PROGRAM_DIR} COMPONENT gui)
if(TARGET Upgrade)
    install(TARGETS Upgrade RUNTIME DESTINATION ${KORVANE_PROGRAM_DIR} COMPONENT gui)
endif()
install(TARGETS korvane-cli korvane-service RUNTIME DESTINATION bin COMPONENT cli)
install(FILES ${CMAKE_SOURCE_DIR}/res/audio/tip.mp3 DESTINATION share/korvane COMPONENT gui)
install(CODE "
    set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(MAKE_DIRECTORY \"\${_bin}\")
    file(CREATE_LINK ../${KORVANE_PROGRAM_DIR}/korvane \"\${_bin}/korvane\" SYMBOLIC)
    message(STATUS \"Installing: \${_bin}/korvane -> ../${KORVANE_PROGRAM_DIR}/korvane\")" COMPONENT gui)

# Desktop entry, AppStream metadata and the icon at the sizes of the hicolor theme.
install(FILES ${CMAKE_SOURCE_DIR}/res/desktop/${KORVANE_APP_ID}.desktop DESTINATION share/applications COMPONENT gui)
configure_file(${CMAKE_SOURCE_DIR}/res/desktop/${KORVANE_APP_ID}.metainfo.xml.in
    ${CMAKE_BINARY_DIR}/desktop/${KORVANE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/desktop/${KORVANE_APP_ID}.metainfo.xml DESTINATION share/metainfo COMPONENT gui)
install(FILES ${CMAKE_SOURCE_DIR}/res/art/korvane.svg DESTINATION share/icons/hicolor/scalable/apps
    RENAME ${KORVANE_APP_ID}.svg COMPONENT gui)
set(_icons "")
foreach(size 16 22 24 32 48 64 128 256 512)
    set(png ${CMAKE_BINARY_DIR}/hicolor/${size}x${size}/${KORVANE_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/hicolor/${size}x${size}
        COMMAND ${KORVANE_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${CMAKE_SOURCE_DIR}/res/art/korvane.svg
        DEPENDS ${CMAKE_SOURCE_DIR}/res/art/korvane.svg VERBATIM)
    list(APPEND _icons ${png})
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT gui)
endforeach()
add_custom_target(korvane_desktop_icons ALL DEPENDS ${_icons})

# Man pages (docs/man/*.1.in, the version filled in) and the changelog, gzipped as Debian keeps
# them (-n: no name or time stamp inside, so the same sources give the same bytes).
find_program(KORVANE_GZIP gzip REQUIRED)
set(_docs "")
foreach(page korvane korvane-cli korvane-service)
    configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
        COMMAND ${KORVANE_GZIP} -9nf -k ${CMAKE_BINARY_DIR}/man/${page}.1
        DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1 VERBATIM)
    list(APPEND _docs ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
    if(page STREQUAL korvane)
        set(_component gui)
    else()
        set(_component cli)
    endif()
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1.gz DESTINATION share/man/man1 COMPONENT ${_component})
endforeach()

# The changelog's newest entry must be this version: the package's history and its version agree.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog _newest ENCODING UTF-8 LIMIT_COUNT 1)
if(NOT _newest MATCHES "^korvane \\(${PROJECT_VERSION}-${KORVANE_DEBIAN_REVISION}\\) ")
    message(FATAL_ERROR "packaging/changelog begins with \"${_newest}\", not an entry for "
                        "${PROJECT_VERSION}-${KORVANE_DEBIAN_REVISION}")
endif()
set(_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${_changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND ${KORVANE_GZIP} -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${_changelog}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
list(APPEND _docs ${_changelog})
add_custom_target(korvane_docs ALL DEPENDS ${_docs})
# Each package has its own copyright and changelog, as Debian asks.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${_changelog} DESTINATION share/doc/korvane COMPONENT gui)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${_changelog} DESTINATION share/doc/korvane-cli COMPONENT cli)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/korvane-cli.bash-completion DESTINATION share/bash-completion/completions
    RENAME korvane-cli COMPONENT cli)

set(CPACK_PACKAGE_NAME korvane)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL gui cli)
set(CPACK_DEBIAN_GUI_PACKAGE_NAME korvane)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME korvane-cli)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://korvane.org/)
set(CPACK_PACKAGE_VENDOR Korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KORVANE_DEBIAN_REVISION})
set(CPACK_PACKAGE_CONTACT "Korvane developers <packages@korvane.org>")
# cpack -D CPACK_PACKAGE_VERSION=... would make a package whose programs say another version.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/KorvaneCPackVersion.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "
if(NOT CPACK_PACKAGE_VERSION STREQUAL \"${PROJECT_VERSION}\" OR
   (DEFINED CPACK_DEBIAN_PACKAGE_VERSION AND NOT CPACK_DEBIAN_PACKAGE_VERSION STREQUAL \"${PROJECT_VERSION}\") OR
   NOT CPACK_DEBIAN_PACKAGE_RELEASE STREQUAL \"${KORVANE_DEBIAN_REVISION}\")
    message(FATAL_ERROR \"The package version is project(VERSION) in CMakeLists.txt: ${PROJECT_VERSION}\")
endif()
")
# Each package its own synopsis (its description's first line); a package-wide summary would be put
# before both.
set(KORVANE_DESCRIPTION_SUMMARY "Records live broadcasts of Douyin, Kuaishou and Huya streamers")
set(KORVANE_DESCRIPTION "Korvane watches streamers on Douyin, Kuaishou and Huya and records their
live broadcasts by itself: segments by time or size, remuxed to MP4 with
FFmpeg's libraries or kept as FLV, in a history. korvane-cli runs the same
work without a window.")
set(CPACK_DEBIAN_GUI_DESCRIPTION "${KORVANE_DESCRIPTION_SUMMARY}
${KORVANE_DESCRIPTION}")
set(CPACK_DEBIAN_CLI_DESCRIPTION "Records live broadcasts of streamers without a desktop
korvane-cli records the streamers of Korvane's data folder without a window:
korvane-cli watch runs the recording tasks of every streamer whose monitoring
switch is on, under systemd (user units korvane-watch.service and
korvane-service.service, the cookie service) or by hand. No Qt GUI, X or
sound libraries are needed, so it suits a home server or a NAS.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# Libraries the programs link come from dpkg-shlibdeps (FFmpeg's with their versions); what the window
# loads or starts at run time is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS
    "korvane-cli (= ${PROJECT_VERSION}-${KORVANE_DEBIAN_REVISION}), fonts-noto-cjk, libqt5svg5, libqt5multimedia5-plugins, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-ugly, gstreamer1.0-libav")
# Playing a recording, opening its folder and starting a downloaded installer go through the
# desktop's open operation (xdg-open where the desktop offers no portal).
set(CPACK_DEBIAN_GUI_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION video)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION video)
# SQLiteCpp is linked statically into every program: Debian names the source it was built from.
execute_process(COMMAND dpkg-query -W "-f=\${source:Package} (= \${source:Version})" libsqlitecpp-dev
    OUTPUT_VARIABLE KORVANE_STATIC_BUILT_USING ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
# Debian 12's lintian predates the field (dpkg documents it in deb-control(5)).
foreach(_package korvane korvane-cli)
    if(_package STREQUAL korvane)
        set(_component gui)
    else()
        set(_component cli)
    endif()
    file(WRITE ${CMAKE_BINARY_DIR}/packaging/lintian/${_package}
         "${_package}: unknown-field Static-Built-Using\n")
    install(FILES ${CMAKE_BINARY_DIR}/packaging/lintian/${_package} DESTINATION share/lintian/overrides
            COMPONENT ${_component})
endforeach()
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/KorvaneDebFields.cmake)
set(CPACK_KORVANE_STATIC_BUILT_USING "${KORVANE_STATIC_BUILT_USING}")
include(CPack)
