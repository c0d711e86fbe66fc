# qr_add_test_suites(<test executable> [PROPERTIES <name> <value> ...] [SOURCES <test files>])
#
# Registers each GoogleTest suite of a test executable as one CTest entry that runs the
# suite's tests in one process, rather than one process per test: a sanitizer-built test
# program takes about half a second to start and to check for leaks at its end, which over
# two thousand tests was most of the test run's time.
#
# The suites are listed when CTest starts (cmake/QrTestSuitesList.cmake; the list is kept
# beside the executable until it is rebuilt). Each entry writes GoogleTest's XML report of
# its tests to <build>/gtest-results/<executable>/<suite>.xml, from which
# scripts/ctest_summary.py counts the tests that passed, failed and were skipped, with the
# reason of each skip. With QR_TEST_NAME_FILTER set, an entry runs only its suite's tests
# whose "Suite.Name" matches it, and a suite without one has no entry.
#
# Suites that hold an X display for their whole process (the test fixtures that take the
# display's lock, tests that drive the pointer with xdotool) each take a display of their
# own. scripts/test.sh starts several virtual X servers and names them to CTest as
# "xdisplay" resources (a JSON resource file, named in QR_DISPLAY_RESOURCES); such a
# suite asks for one and runs on it (scripts/on-display.sh sets its DISPLAY), so as many of
# them run at once as there are displays while other tests fill the other slots. A run that
# names no displays gives them the "xdisplay" resource lock instead: one after another on
# the one display. Left to wait for the display's file lock inside the test processes,
# eight of them started at once and one starved behind the others for minutes. They are
# found by scanning SOURCES for the names that take the display (QrTestSuitesList.cmake).
set(QR_TEST_SUITES_LIST_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/QrTestSuitesList.cmake")

function(qr_add_test_suites exe)
  cmake_parse_arguments(ARG "" "" "PROPERTIES;SOURCES" ${ARGN})
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites_include.cmake")
  set(props "")
  foreach(item IN LISTS ARG_PROPERTIES)
    string(APPEND props " [==[${item}]==]")
  endforeach()
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(qr_exe [==[$<TARGET_FILE:${exe}>]==])
set(qr_name [==[${exe}]==])
set(qr_workdir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(qr_results [==[${CMAKE_BINARY_DIR}/gtest-results/${exe}]==])
set(qr_props${props})
set(qr_filter [==[${QR_TEST_NAME_FILTER}]==])
set(qr_sources [==[${ARG_SOURCES}]==])
set(qr_on_display_script [==[${CMAKE_SOURCE_DIR}/scripts/on-display.sh]==])
include([==[${QR_TEST_SUITES_LIST_SCRIPT}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
