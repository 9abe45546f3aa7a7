# korvane_add_test(<source> LIBS <targets...> [LABELS <labels...>])
# One QtTest executable per tst_*.cpp. Every test runs through run_test.sh, which gives it a fresh
# profile folder (USERPROFILE, HOME) and temp folder, so no test sees another's data folder, and
# through korvane_test_reaper, which ends every process the test leaves running, even after a crash.
# A test labelled x11 runs on a virtual X server of its own (run_on_xvfb.sh) with Qt's xcb platform.

# How many times slower this tree runs the code: tests stretch their waits by it (testwait::scaled
# in tests/fixtures/test_wait.h).
if(KORVANE_SANITIZE MATCHES "thread")
    set(KORVANE_TEST_SLOWDOWN 5)
elseif(KORVANE_SANITIZE)
    set(KORVANE_TEST_SLOWDOWN 3)
else()
    set(KORVANE_TEST_SLOWDOWN 1)
endif()
# QtTest's limit for one test function (one data row, with init and cleanup), in ms: the safety net
# for a wait that has no bound of its own (QtTest's own is 300 s). The slowest honest functions take
# under 20 s in every tree; a failing check reports itself well before the limit (a failing
# QTRY_*_WITH_TIMEOUT only after three times its own limit).
if(KORVANE_SANITIZE)
    set(KORVANE_TEST_FUNCTION_TIMEOUT 240000)
else()
    set(KORVANE_TEST_FUNCTION_TIMEOUT 120000)
endif()

function(korvane_add_test source)
    cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
    get_filename_component(name ${source} NAME_WE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${source})
    get_filename_component(reldir ${rel} DIRECTORY)
    string(REPLACE "/" "_" prefix "${reldir}")
    set(target "${prefix}_${name}")
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} Qt5::Test korvane_options)
    target_compile_definitions(${target} PRIVATE
        KORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        KORVANE_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
        KORVANE_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
        KORVANE_TEST_SLOWDOWN=${KORVANE_TEST_SLOWDOWN})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
    set(display "")
    set(platform offscreen)
    if("x11" IN_LIST ARG_LABELS)
        set(display sh ${CMAKE_SOURCE_DIR}/cmake/run_on_xvfb.sh)
        set(platform xcb)
    endif()
    add_test(NAME ${reldir}/${name}
        COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/run_test.sh ${CMAKE_BINARY_DIR}/test-home/${target}
            $<TARGET_FILE:korvane_test_reaper> ${display} $<TARGET_FILE:${target}>)
    string(REPLACE "/" ";" dirlabels "${reldir}")
    set_tests_properties(${reldir}/${name} PROPERTIES
        LABELS "${dirlabels};${ARG_LABELS}"
        TIMEOUT 900
        ENVIRONMENT "QT_QPA_PLATFORM=${platform};QTEST_FUNCTION_TIMEOUT=${KORVANE_TEST_FUNCTION_TIMEOUT}")
endfunction()
