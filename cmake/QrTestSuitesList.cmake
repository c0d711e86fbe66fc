# Run by CTest when it starts (see QrTestSuites.cmake), with qr_exe, qr_name, qr_workdir,
# qr_results, qr_props, qr_filter and qr_sources set: adds one test per GoogleTest suite of qr_exe.
cmake_policy(VERSION 3.16)
set(qr_list "${qr_workdir}/${qr_name}_suites.cmake")
set(qr_failed "${qr_workdir}/${qr_name}_suites.failed")
# With QR_TEST_OUTPUT set (scripts/test.sh sets it), the suites write their reports into
# that folder and run in a folder of their own there, so that a test user who may not write
# into the build folder can run them; else both stay in the build folder. The list below
# names these folders by variable, set each time CTest reads it.
set(qr_cwd "${qr_workdir}")
if(NOT "$ENV{QR_TEST_OUTPUT}" STREQUAL "")
  set(qr_results "$ENV{QR_TEST_OUTPUT}/gtest-results/${qr_name}")
  set(qr_cwd "$ENV{QR_TEST_OUTPUT}/work/${qr_name}")
  file(MAKE_DIRECTORY "${qr_cwd}")
endif()
if(NOT EXISTS "${qr_exe}")
  add_test("${qr_name}_NOT_BUILT" "${qr_exe}")
  return()
endif()
if(NOT EXISTS "${qr_list}" OR "${qr_exe}" IS_NEWER_THAN "${qr_list}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${qr_list}")
  file(REMOVE "${qr_list}")
  execute_process(COMMAND "${qr_exe}" --gtest_list_tests
                  WORKING_DIRECTORY "${qr_workdir}" TIMEOUT 60
                  RESULT_VARIABLE qr_rc OUTPUT_VARIABLE qr_out ERROR_VARIABLE qr_err)
  if(NOT qr_rc EQUAL 0)
    # A program that cannot list its tests is one failing entry that shows what it said.
    file(WRITE "${qr_failed}" "${qr_exe} --gtest_list_tests: ${qr_rc}\n${qr_out}${qr_err}")
    add_test("${qr_name}_CANNOT_LIST_TESTS" sh -c "cat \"\$0\"; exit 1" "${qr_failed}")
    return()
  endif()
  file(REMOVE "${qr_failed}")
  # The listing names a suite in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ...")
  # and its tests indented below it ("  Name" or "  Name/0  # GetParam() = ...").
  set(qr_suites "")
  # Parameter values printed after "#" may hold ";" or brackets, which would split or join
  # CMake list items; only the names matter here.
  string(REGEX REPLACE "[][;]" "_" qr_out "${qr_out}")
  string(REPLACE "\n" ";" qr_lines "${qr_out}")
  set(qr_suite "")
  foreach(qr_line IN LISTS qr_lines)
    if(qr_line MATCHES "^([A-Za-z0-9_/]+)\\.")
      set(qr_suite "${CMAKE_MATCH_1}")
      string(MAKE_C_IDENTIFIER "${qr_suite}" qr_id)
      set(qr_tests_${qr_id} "")
    elseif(qr_suite AND qr_line MATCHES "^  ([A-Za-z0-9_/]+)")
      set(qr_test "${qr_suite}.${CMAKE_MATCH_1}")
      if(qr_filter STREQUAL "" OR qr_test MATCHES "${qr_filter}")
        if(NOT qr_suite IN_LIST qr_suites)
          list(APPEND qr_suites "${qr_suite}")
        endif()
        list(APPEND qr_tests_${qr_id} "${qr_test}")
      endif()
    endif()
  endforeach()
  # The suites of a test file that takes the display, directly or through one of the
  # display fixtures, hold the display (a parameterised suite by its name after "/").
  set(qr_display_names "")
  set(qr_display_marks
      "holdDisplay|APP_TEST_NEEDS_DISPLAY|appTestDisplay|expectChildRunPasses|xdotool|xClick|xKeys|xType"
      "|HostWindow|WidgetWindow|LiveViewWindow|BrowserWindow|DrawingHost")
  string(CONCAT qr_display_marks ${qr_display_marks})
  # The whole-road tests (wholeroad*_test.cpp) each start the real program, its test camera
  # and rail and walk a photographer's road: a minute or more each on two busy processors.
  # Their suites would add up past CTest's time limit in one process, and nothing is shared
  # between their tests, so each of their tests is an entry of its own ("Suite.Test").
  set(qr_per_test_names "")
  foreach(qr_source IN LISTS qr_sources)
    if(NOT qr_source MATCHES "_test\\.cpp$" OR NOT EXISTS "${qr_source}")
      continue()
    endif()
    file(STRINGS "${qr_source}" qr_marks REGEX "${qr_display_marks}" LIMIT_COUNT 1)
    set(qr_whole_road FALSE)
    if(qr_source MATCHES "/wholeroad[^/]*_test\\.cpp$")
      set(qr_whole_road TRUE)
    endif()
    if(NOT qr_marks AND NOT qr_whole_road)
      continue()
    endif()
    set(qr_file_suites "")
    file(STRINGS "${qr_source}" qr_heads REGEX "^TEST(_F|_P)?\\(")
    foreach(qr_head IN LISTS qr_heads)
      if(qr_head MATCHES "^TEST(_F|_P)?\\( *([A-Za-z0-9_]+)")
        list(APPEND qr_file_suites "${CMAKE_MATCH_2}")
      endif()
    endforeach()
    if(qr_marks)
      list(APPEND qr_display_names ${qr_file_suites})
    endif()
    if(qr_whole_road)
      list(APPEND qr_per_test_names ${qr_file_suites})
    endif()
  endforeach()
  set(qr_entries "")
  foreach(qr_suite IN LISTS qr_suites)
    string(MAKE_C_IDENTIFIER "${qr_suite}" qr_id)
    string(REGEX REPLACE "^.*/" "" qr_bare "${qr_suite}")
    if(qr_bare IN_LIST qr_per_test_names)
      foreach(qr_test IN LISTS qr_tests_${qr_id})
        string(MAKE_C_IDENTIFIER "${qr_test}" qr_test_id)
        set(qr_tests_${qr_test_id} "${qr_test}")
        set(qr_suite_of_${qr_test_id} "${qr_suite}")
        list(APPEND qr_entries "${qr_test}")
      endforeach()
    else()
      set(qr_suite_of_${qr_id} "${qr_suite}")
      list(APPEND qr_entries "${qr_suite}")
    endif()
  endforeach()
  set(qr_script "")
  foreach(qr_entry IN LISTS qr_entries)
    string(MAKE_C_IDENTIFIER "${qr_entry}" qr_id)
    set(qr_suite "${qr_entry}")
    if(qr_filter STREQUAL "" AND qr_entry STREQUAL qr_suite_of_${qr_id})
      set(qr_run "${qr_suite}.*")
    else()
      list(JOIN qr_tests_${qr_id} ":" qr_run)
    endif()
    string(REPLACE "/" "_" qr_file "${qr_suite}")
    string(REGEX REPLACE "^.*/" "" qr_bare "${qr_suite_of_${qr_id}}")
    set(qr_on_display FALSE)
    if(qr_bare IN_LIST qr_display_names)
      set(qr_on_display TRUE)
    endif()
    # A display suite starts through scripts/on-display.sh, which points DISPLAY at the
    # display CTest gave it.
    set(qr_command "")
    if(qr_on_display)
      set(qr_command "[==[${qr_on_display_script}]==] ")
    endif()
    string(APPEND qr_script
      "add_test([==[${qr_suite}]==] ${qr_command}[==[${qr_exe}]==] [==[--gtest_filter=${qr_run}]==]"
      " \"--gtest_output=xml:\${qr_results}/${qr_file}.xml\")\n"
      "set_tests_properties([==[${qr_suite}]==] PROPERTIES WORKING_DIRECTORY \"\${qr_cwd}\"")
    set(qr_locks "")
    set(qr_is_lock FALSE)
    foreach(qr_prop IN LISTS qr_props)
      if(qr_is_lock)
        set(qr_locks "${qr_prop}")
      else()
        if(NOT qr_prop STREQUAL "RESOURCE_LOCK")
          string(APPEND qr_script " [==[${qr_prop}]==]")
        endif()
      endif()
      set(qr_is_lock FALSE)
      if(qr_prop STREQUAL "RESOURCE_LOCK")
        set(qr_is_lock TRUE)
      endif()
    endforeach()
    if(NOT qr_locks STREQUAL "")
      string(APPEND qr_script " RESOURCE_LOCK [==[${qr_locks}]==]")
    endif()
    string(APPEND qr_script ")\n")
    # A display suite takes one of the displays the run offers (CTest resource groups), or,
    # when the run names none, the one display's "xdisplay" lock besides any lock of its
    # executable. The display suites start first (a cost above the others' when CTest has
    # no times of its own yet): they are the longest and can run only one to a display, so
    # started last they would leave the other slots idle at the end of the run.
    if(qr_on_display)
      set(qr_display_locks "${qr_locks}")
      list(APPEND qr_display_locks xdisplay)
      string(APPEND qr_script
        "set_tests_properties([==[${qr_suite}]==] PROPERTIES COST 10)\n"
        "if(qr_displays_offered)\n"
        "  set_tests_properties([==[${qr_suite}]==] PROPERTIES RESOURCE_GROUPS xdisplay:1)\n"
        "else()\n"
        "  set_tests_properties([==[${qr_suite}]==] PROPERTIES RESOURCE_LOCK [==[${qr_display_locks}]==])\n"
        "endif()\n")
    endif()
    # A whole-road test keeps two processors busy: the real program (its live view decoded
    # and drawn by the software renderer, its camera and rail threads) beside the test's own
    # process reading the screen back. CTest counts it as two of its parallel slots, so on
    # two processors it is not run beside three other tests.
    if(qr_bare IN_LIST qr_per_test_names)
      string(APPEND qr_script "set_tests_properties([==[${qr_suite}]==] PROPERTIES PROCESSORS 2)\n")
    endif()
  endforeach()
  file(WRITE "${qr_list}" "${qr_script}")
endif()
# A run that offers displays names them in a JSON resource file (scripts/test.sh
# writes one, one "xdisplay" resource per virtual X server), hands it to CTest
# (--resource-spec-file) and names it here in QR_DISPLAY_RESOURCES.
set(qr_displays_offered FALSE)
if(NOT "$ENV{QR_DISPLAY_RESOURCES}" STREQUAL "")
  set(qr_displays_offered TRUE)
endif()
include("${qr_list}")
