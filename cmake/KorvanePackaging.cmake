# Where `cmake --install` puts the programs, and the Debian package built from that (cpack -G DEB).
# The recorder's real executable lives in lib/korvane/ beside the updater it starts (it looks for
# Upgrade in its own folder) and its reminder sound; bin/korvane is a link to it.
set(KORVANE_PROGRAM_DIR lib/korvane)
set(KORVANE_APP_ID org.korvane.Korvane)

install(TARGETS korvane RUNTIME DESTINATION ${KORVANE_PROGRAM_DIR})
if(TARGET Upgrade)
    install(TARGETS Upgrade RUNTIME DESTINATION ${KORVANE_PROGRAM_DIR})
endif()
install(TARGETS korvane-cli korvane-service RUNTIME DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/res/audio/tip.mp3 DESTINATION ${KORVANE_PROGRAM_DIR}/res/audio)
install(CODE "
    set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(MAKE_DIRECTORY \"\${_bin}\")
    file(CREATE_LINK ../${KORVANE_PROGRAM_DIR}/korvane \"\${_bin}/korvane\" SYMBOLIC)
    message(STATUS \"Installing: \${_bin}/korvane -> ../${KORVANE_PROGRAM_DIR}/korvane\")")

# Desktop entry, AppStream metadata and the icon at the sizes of the hicolor theme.
install(FILES ${CMAKE_SOURCE_DIR}/res/desktop/${KORVANE_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/res/desktop/${KORVANE_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/res/art/korvane.svg DESTINATION share/icons/hicolor/scalable/apps
    RENAME ${KORVANE_APP_ID}.svg)
set(_icons "")
foreach(size 16 22 24 32 48 64 128 256 512)
    set(png ${CMAKE_BINARY_DIR}/hicolor/${size}x${size}/${KORVANE_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/hicolor/${size}x${size}
        COMMAND ${KORVANE_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${CMAKE_SOURCE_DIR}/res/art/korvane.svg
        DEPENDS ${CMAKE_SOURCE_DIR}/res/art/korvane.svg VERBATIM)
    list(APPEND _icons ${png})
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(korvane_desktop_icons ALL DEPENDS ${_icons})

set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VENDOR Korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Korvane <korvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Records live broadcasts of Douyin, Kuaishou and Huya streamers")
set(CPACK_PACKAGE_DESCRIPTION "Korvane watches streamers on Douyin, Kuaishou and Huya and records their live
broadcasts by itself: segments by time or size, remuxed to MP4 with FFmpeg's libraries, kept in a history.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# Libraries the programs link come from dpkg-shlibdeps; what they load or start at run time is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libavformat59, libavcodec59, libavutil57, fonts-noto-cjk, libqt5svg5, libqt5multimedia5-plugins, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-ugly, gstreamer1.0-libav")
# Playing a recording, opening its folder and starting a downloaded installer go through the
# desktop's open operation (xdg-open where the desktop offers no portal).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
