# The resource bundle: pictures rendered from the SVG drawings in res/, Qt's Chinese translation
# merged from Debian's per-module catalogues, and both collections (res_rc, other_rc) compiled by
# rcc into one OBJECT library. korvane_add_resources(<name>) defines that library.

set(KORVANE_RES_SOURCE_DIR ${CMAKE_SOURCE_DIR}/res)
set(KORVANE_RES_BINARY_DIR ${CMAKE_BINARY_DIR}/res)

get_target_property(_korvane_rcc Qt5::rcc IMPORTED_LOCATION)
get_filename_component(_korvane_qt_bin ${_korvane_rcc} DIRECTORY)
get_target_property(_korvane_qmake Qt5::qmake IMPORTED_LOCATION)
execute_process(COMMAND ${_korvane_qmake} -query QT_INSTALL_TRANSLATIONS
    OUTPUT_VARIABLE _korvane_qt_tr OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT _korvane_qt_tr)
    set(_korvane_qt_tr /usr/share/qt5/translations)
endif()

set(KORVANE_QT_TRANSLATIONS_DIR ${_korvane_qt_tr} CACHE PATH "Folder with Qt's own qtbase_*.qm catalogues")
find_program(KORVANE_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(KORVANE_IMAGEMAGICK convert REQUIRED)
find_program(KORVANE_LCONVERT lconvert HINTS ${_korvane_qt_bin} /usr/lib/qt5/bin REQUIRED)

set(_korvane_res_outputs "")

# _korvane_render(<svg> <png> <size>)
function(_korvane_render svg png size)
    get_filename_component(dir ${png} DIRECTORY)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${KORVANE_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${svg}
        DEPENDS ${svg}
        COMMENT "Rendering ${png}"
        VERBATIM)
    set(_korvane_res_outputs ${_korvane_res_outputs} ${png} PARENT_SCOPE)
endfunction()

# _korvane_icon(<svg> <ico> <sizes...>): a Windows icon with one image per size.
function(_korvane_icon svg ico)
    get_filename_component(dir ${ico} DIRECTORY)
    get_filename_component(stem ${ico} NAME_WE)
    set(pngs "")
    foreach(size ${ARGN})
        set(png ${KORVANE_RES_BINARY_DIR}/icon-parts/${stem}-${size}.png)
        _korvane_render(${svg} ${png} ${size})
        list(APPEND pngs ${png})
    endforeach()
    add_custom_command(OUTPUT ${ico}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${KORVANE_IMAGEMAGICK} ${pngs} ${ico}
        DEPENDS ${pngs}
        COMMENT "Making ${ico}"
        VERBATIM)
    set(_korvane_res_outputs ${_korvane_res_outputs} ${pngs} ${ico} PARENT_SCOPE)
endfunction()

function(korvane_add_resources name)
    set(S ${KORVANE_RES_SOURCE_DIR})
    set(B ${KORVANE_RES_BINARY_DIR})
    set(_korvane_res_outputs "")

    _korvane_icon(${S}/art/korvane.svg ${B}/icon/Korvane.ico 16 32 48 128 256)
    _korvane_icon(${S}/art/upgrade.svg ${B}/icon/ico/Upgrade.ico 16 32)
    _korvane_render(${S}/art/korvane.svg ${B}/images/Korvane48.png 48)
    _korvane_render(${S}/art/korvane.svg ${B}/images/lefttop.png 96)

    file(GLOB indicators CONFIGURE_DEPENDS ${S}/art/style/*.svg)
    foreach(svg ${indicators})
        get_filename_component(stem ${svg} NAME_WE)
        set(size 40)
        if(stem STREQUAL "down-arrow")
            set(size 32)
        endif()
        _korvane_render(${svg} ${B}/style/images/${stem}.png ${size})
    endforeach()

    _korvane_render(${S}/art/sponsor.svg ${B}/art/sponsor.png 1152)
    add_custom_command(OUTPUT ${B}/images/wx_zanzhu.jpg
        COMMAND ${CMAKE_COMMAND} -E make_directory ${B}/images
        COMMAND ${KORVANE_IMAGEMAGICK} ${B}/art/sponsor.png -strip -quality 90 ${B}/images/wx_zanzhu.jpg
        DEPENDS ${B}/art/sponsor.png
        COMMENT "Making the sponsor image"
        VERBATIM)
    list(APPEND _korvane_res_outputs ${B}/images/wx_zanzhu.jpg)

    # Debian's qt_zh_CN.qm only points at the per-module catalogues; one merged file carries the texts.
    set(qm_inputs ${KORVANE_QT_TRANSLATIONS_DIR}/qtbase_zh_CN.qm)
    if(EXISTS ${KORVANE_QT_TRANSLATIONS_DIR}/qtmultimedia_zh_CN.qm)
        list(APPEND qm_inputs ${KORVANE_QT_TRANSLATIONS_DIR}/qtmultimedia_zh_CN.qm)
    endif()
    if(NOT EXISTS ${KORVANE_QT_TRANSLATIONS_DIR}/qtbase_zh_CN.qm)
        message(FATAL_ERROR "qtbase_zh_CN.qm not found in ${KORVANE_QT_TRANSLATIONS_DIR} (package qttranslations5-l10n)")
    endif()
    add_custom_command(OUTPUT ${B}/qm/qt_zh_CN.qm
        COMMAND ${CMAKE_COMMAND} -E make_directory ${B}/qm
        COMMAND ${KORVANE_LCONVERT} -i ${qm_inputs} -o ${B}/qm/qt_zh_CN.qm
        DEPENDS ${qm_inputs}
        COMMENT "Merging Qt's Chinese translation"
        VERBATIM)
    list(APPEND _korvane_res_outputs ${B}/qm/qt_zh_CN.qm)

    set(KORVANE_RES_SOURCE_DIR ${S})
    set(KORVANE_RES_BINARY_DIR ${B})
    set(sources "")
    foreach(collection res_rc other_rc)
        set(qrc ${B}/${collection}.qrc)
        configure_file(${S}/${collection}.qrc.in ${qrc} @ONLY)
        file(STRINGS ${qrc} lines ENCODING UTF-8 REGEX "<file")
        set(deps "")
        foreach(line ${lines})
            string(REGEX REPLACE ".*<file[^>]*>([^<]+)</file>.*" "\\1" path "${line}")
            list(APPEND deps ${path})
        endforeach()
        set(cpp ${CMAKE_CURRENT_BINARY_DIR}/qrc_${collection}.cpp)
        add_custom_command(OUTPUT ${cpp}
            COMMAND Qt5::rcc --name ${collection} --output ${cpp} ${qrc}
            DEPENDS ${qrc} ${deps}
            COMMENT "Compiling the resource collection ${collection}"
            VERBATIM)
        list(APPEND sources ${cpp})
    endforeach()

    add_library(${name} OBJECT ${sources})
    set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(${name} PRIVATE Qt5::Core)

    # The reminder sound is played from a file beside the program, not from the bundle.
    set(sound ${CMAKE_BINARY_DIR}/bin/res/audio/tip.mp3)
    add_custom_command(OUTPUT ${sound}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${S}/audio/tip.mp3 ${sound}
        DEPENDS ${S}/audio/tip.mp3
        VERBATIM)
    add_custom_target(${name}_sound ALL DEPENDS ${sound})
    add_dependencies(${name} ${name}_sound)
endfunction()
