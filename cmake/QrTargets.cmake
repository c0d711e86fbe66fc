# Helpers shared by the libraries: every library globs its own sources, so adding a
# file never means editing a list that several people touch at once.

# Unity builds compile a target's sources in batches, one translation unit per batch,
# which roughly halves a cold build. cmake/qr_unity_groups.py packs the batches so that
# no two files in one batch declare the same file-scope name (test helpers in anonymous
# namespaces, macros), save a file's own kName constants, which the batch renames around that
# file's #include; it runs again whenever a source changes.
# A file that still cannot share a translation unit opts out in its library's
# CMakeLists.txt (after qr_add_library or qr_add_tests):
#   set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# and -DQR_UNITY_BUILD=OFF turns unity builds off entirely.
#
# The batch files are written here rather than by CMake's own unity build, which includes
# each source by its absolute path: a batch includes its sources by their path relative to
# the batch file, so a second checkout (CI's fresh clone) compiles the very same text and
# ccache finds it. A batch file is written only when its text changes.
option(QR_UNITY_BUILD "Compile libraries and tests in unity batches" ON)
set(QR_UNITY_BATCH_SIZE 8 CACHE STRING "Most source files per unity batch")

# Writes `content` to `path` unless the file already holds exactly that, so that nothing
# built from it is made again.
function(qr_write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()

# qr_build_id_source(<source>): the file that reports its library's build identifier
# (cmake/qr_buildid.h.in). It differs in every build folder, so it compiles alone: in a unity
# batch it would make the whole batch differ between two checkouts and miss the compiler cache.
function(qr_build_id_source src)
  set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

function(qr_enable_unity target)
  if(NOT QR_UNITY_BUILD)
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(cxx "")
  foreach(src IN LISTS srcs)
    if(src MATCHES "\\.cpp$" AND NOT src MATCHES "^\\$<")
      if(NOT IS_ABSOLUTE "${src}")
        set(src "${dir}/${src}")
      endif()
      list(APPEND cxx "${src}")
    endif()
  endforeach()
  if(NOT cxx)
    return()
  endif()
  # The batches are made once the folder's CMakeLists.txt has set its files' properties
  # (the opt-outs above); the sources added to the target after this call compile alone.
  set_property(TARGET ${target} PROPERTY QR_UNITY_CANDIDATES "${cxx}")
  cmake_language(EVAL CODE "cmake_language(DEFER CALL qr_make_unity_batches [[${target}]])")
endfunction()

function(qr_make_unity_batches target)
  get_target_property(candidates ${target} QR_UNITY_CANDIDATES)
  # A file with options of its own cannot share the target's batches; files with the same
  # options (the controllers' one option in the sanitizer build) share batches of their own,
  # which carry those options.
  set(kinds "")
  foreach(src IN LISTS candidates)
    get_source_file_property(skip "${src}" SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      continue()
    endif()
    set(options "")
    foreach(prop COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES)
      get_source_file_property(value "${src}" ${prop})
      if(value)
        string(APPEND options "${prop}=${value}\n")
      endif()
    endforeach()
    set(kind plain)
    if(options)
      string(MD5 kind "${options}")
      string(SUBSTRING "${kind}" 0 8 kind)
      set(kind "o${kind}")
    endif()
    if(NOT kind IN_LIST kinds)
      list(APPEND kinds "${kind}")
      set(cxx_${kind} "")
      set(model_${kind} "${src}")
    endif()
    list(APPEND cxx_${kind} "${src}")
  endforeach()
  # A changed source may declare a name its batch mates declare too: pack again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${candidates})
  set(unity_dir ${CMAKE_CURRENT_BINARY_DIR}/unity)
  set(batch_files "")
  foreach(kind IN LISTS kinds)
    # The batches without options of their own keep the names they always had.
    if(kind STREQUAL "plain")
      set(prefix ${target})
    else()
      set(prefix ${target}_${kind})
    endif()
    list(JOIN cxx_${kind} "\n" text)
    set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${prefix}.unity-sources.txt)
    qr_write_if_changed(${list_file} "${text}\n")
    execute_process(
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/qr_unity_groups.py ${list_file} ${QR_UNITY_BATCH_SIZE}
        OUTPUT_VARIABLE groups RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(WARNING "unity batches of ${target} could not be made; its files build one by one")
      continue()
    endif()
    string(REPLACE "\n" ";" lines "${groups}")
    set(batch_ids "")
    foreach(line IN LISTS lines)
      # "<batch> <file>", and "|<name> ..." for the file's own constants that a batch mate
      # defines too: the batch renames them in that file.
      if(line MATCHES "^([0-9]+) ([^|]+)(\\|(.*))?$")
        set(id ${CMAKE_MATCH_1})
        if(NOT id IN_LIST batch_ids)
          list(APPEND batch_ids ${id})
          set(members_${id} "")
          set(count_${id} 0)
        endif()
        list(APPEND members_${id} "${CMAKE_MATCH_2}")
        string(REPLACE " " ";" renames_${id}_${count_${id}} "${CMAKE_MATCH_4}")
        math(EXPR count_${id} "${count_${id}} + 1")
      endif()
    endforeach()
    foreach(id IN LISTS batch_ids)
      set(content "/* Unity batch ${id} of ${target}, made by cmake/QrTargets.cmake. */\n")
      set(n 0)
      foreach(src IN LISTS members_${id})
        file(RELATIVE_PATH rel ${unity_dir} ${src})
        foreach(name IN LISTS renames_${id}_${n})
          string(APPEND content "#define ${name} ${name}_u${n}\n")
        endforeach()
        string(APPEND content "#include \"${rel}\"\n")
        foreach(name IN LISTS renames_${id}_${n})
          string(APPEND content "#undef ${name}\n")
        endforeach()
        unset(renames_${id}_${n})
        math(EXPR n "${n} + 1")
      endforeach()
      set(batch ${unity_dir}/${prefix}_${id}.cxx)
      qr_write_if_changed(${batch} "${content}")
      list(APPEND batch_files ${batch})
      # The batch compiles them; they stay in the target's sources for the editor.
      set_source_files_properties(${members_${id}} PROPERTIES HEADER_FILE_ONLY ON)
      foreach(prop COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES)
        get_source_file_property(value "${model_${kind}}" ${prop})
        if(value)
          set_source_files_properties(${batch} PROPERTIES ${prop} "${value}")
        endif()
      endforeach()
      unset(members_${id})
    endforeach()
  endforeach()
  if(batch_files)
    target_sources(${target} PRIVATE ${batch_files})
  endif()
  # Batches of an earlier packing that no longer exist would only confuse a reader.
  # (The pattern also finds the batches of targets whose names begin with this one's.)
  file(GLOB old_batches ${unity_dir}/${target}_*.cxx)
  foreach(old IN LISTS old_batches)
    get_filename_component(old_name ${old} NAME)
    if(old_name MATCHES "^${target}_(o[0-9a-f]+_)?[0-9]+\\.cxx$" AND NOT old IN_LIST batch_files)
      file(REMOVE ${old})
    endif()
  endforeach()
endfunction()

# Lists the .cpp/.c files under src/ of `dir`, leaving out those whose path below `dir`
# matches one of the regular expressions (matched relative to `dir`, so the folder the
# checkout lives in never matters).
function(qr_glob_sources out dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  set(kept "")
  foreach(src IN LISTS srcs)
    file(RELATIVE_PATH rel ${dir} ${src})
    set(drop FALSE)
    foreach(rx IN LISTS ARGN)
      if(rel MATCHES "${rx}")
        set(drop TRUE)
      endif()
    endforeach()
    if(NOT drop)
      list(APPEND kept ${src})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# qr_add_library(<target> OUTPUT <name> [EXTRA_SOURCES ...] [EXCLUDE_REGEX ...])
# Builds lib<name>.so from every .cpp/.c under src/ of the calling folder; EXCLUDE_REGEX
# patterns are matched against the path below src/.
function(qr_add_library target)
  cmake_parse_arguments(ARG "" "OUTPUT" "EXTRA_SOURCES;EXCLUDE_REGEX" ${ARGN})
  qr_glob_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR}/src ${ARG_EXCLUDE_REGEX})
  add_library(${target} SHARED ${srcs} ${ARG_EXTRA_SOURCES})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT})
  target_include_directories(${target} PUBLIC
      ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${target} PUBLIC Threads::Threads)
  qr_enable_unity(${target})
endfunction()

# In the sanitizer build, test code is compiled without optimisation and without the
# undefined-behaviour checks, which the libraries under test keep: that halves the compile
# time of the sanitizer build's largest part. Linked as a fixed-address executable, a test
# program has no relocations of its own to apply at each of its starts.
function(qr_compile_like_test_code target)
  if(QR_SANITIZE STREQUAL "address")
    target_compile_options(${target} PRIVATE -O0 -fno-sanitize=undefined)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE -no-pie)
    endif()
  endif()
endfunction()

# qr_link_test_paths(<target>): the small library that tells test programs and benchmarks
# where the source tree and the shared folder are (see tests/support/qrtestpaths.h).
function(qr_link_test_paths target)
  if(NOT TARGET qr_test_paths)
    add_library(qr_test_paths STATIC ${CMAKE_SOURCE_DIR}/tests/support/qrtestpaths.cpp)
    target_include_directories(qr_test_paths PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
    qr_compile_like_test_code(qr_test_paths)
  endif()
  target_link_libraries(${target} PRIVATE qr_test_paths)
endfunction()

# qr_link_test_camera(<target>): our PTP/IP test camera (libzqr/tests/support/ptpipresponder.h),
# compiled once as test code for every test program, benchmark and tool that shoots with it.
function(qr_link_test_camera target)
  if(NOT TARGET qr_test_camera)
    add_library(qr_test_camera STATIC ${CMAKE_SOURCE_DIR}/libzqr/tests/support/ptpipresponder.cpp
                                      ${CMAKE_SOURCE_DIR}/libzqr/tests/support/canoneos60d.cpp)
    target_include_directories(qr_test_camera PUBLIC ${CMAKE_SOURCE_DIR}/libzqr/tests)
    target_link_libraries(qr_test_camera PUBLIC libzqr)
    qr_compile_like_test_code(qr_test_camera)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${target} INTERFACE qr_test_camera)
  else()
    target_link_libraries(${target} PRIVATE qr_test_camera)
  endif()
endfunction()

# qr_link_qt_test(<target>): links Qt's test library without the build folder's absolute
# path that it adds to every file's compile (QT_TESTCASE_BUILDDIR, for QFINDTESTDATA, which
# the tests do not use): that path would make each compile differ between two checkouts.
function(qr_link_qt_test target)
  find_package(Qt5 REQUIRED COMPONENTS Test)
  get_target_property(defs Qt5::Test INTERFACE_COMPILE_DEFINITIONS)
  if(defs)
    list(FILTER defs EXCLUDE REGEX "^QT_TESTCASE_BUILDDIR=")
    set_property(TARGET Qt5::Test PROPERTY INTERFACE_COMPILE_DEFINITIONS "${defs}")
  endif()
  target_link_libraries(${target} PRIVATE Qt5::Test)
endfunction()

# Only test files holding a test whose "Suite, Name" matches this regular expression are
# built (empty: every test file).
set(QR_TEST_NAME_FILTER "" CACHE STRING "Build only the test files with a test matching this expression")

# qr_add_tests(<library target> [LIBS ...])
# One GoogleTest executable per library from every *_test.cpp under tests/,
# plus any helper .cpp in tests/support/. Each test suite is one CTest entry.
function(qr_add_tests lib)
  if(NOT QR_BUILD_TESTS)
    return()
  endif()
  if(QR_TEST_LIBS AND NOT lib IN_LIST QR_TEST_LIBS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE tsrcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  if(QR_TEST_NAME_FILTER)
    # A build for only some tests (the race tests under ThreadSanitizer) compiles only
    # the test files that hold such a test, and the support files.
    set(kept "")
    foreach(src IN LISTS tsrcs)
      if(src MATCHES "/tests/support/")
        list(APPEND kept ${src})
      else()
        file(STRINGS ${src} heads REGEX "^TEST(_F|_P)?\\(")
        foreach(head IN LISTS heads)
          if(head MATCHES "^TEST(_F|_P)?\\( *[A-Za-z0-9_]+ *, *[A-Za-z0-9_]+"
             AND CMAKE_MATCH_0 MATCHES "${QR_TEST_NAME_FILTER}")
            list(APPEND kept ${src})
            break()
          endif()
        endforeach()
      endif()
    endforeach()
    set(tsrcs ${kept})
  endif()
  if(NOT tsrcs)
    return()
  endif()
  set(exe ${lib}_tests)
  add_executable(${exe} ${tsrcs})
  target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(${exe} PRIVATE ${lib} ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # The source tree and the shared folder are found at run time (tests/support/qrtestpaths.h):
  # a path compiled in would make every file's compile differ between two checkouts.
  qr_link_test_paths(${exe})
  # GoogleTest's headers are the largest part of every test file: parse them once.
  target_precompile_headers(${exe} PRIVATE <gtest/gtest.h>)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Clang records its headers' times in a precompiled header and refuses it when they
    # differ, as they do for a header that ccache hands to another checkout.
    target_compile_options(${exe} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
  qr_compile_like_test_code(${exe})
  qr_enable_unity(${exe})
  # After the batches are chosen: a batch would mark the file as included by it in this whole
  # folder, and the folder's executables would then leave it out.
  qr_asan_defaults(${exe})
  if(QR_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Included into a batch, a test's fixture in an anonymous namespace looks to GCC like
    # one in a header; in a batch that warning says nothing.
    target_compile_options(${exe} PRIVATE -Wno-subobject-linkage)
  endif()
  qr_add_test_suites(${exe} PROPERTIES ENVIRONMENT "QR_SOURCE_DIR=${CMAKE_SOURCE_DIR}" SOURCES ${tsrcs})
endfunction()

# qr_add_mocked_bus_tests(<executable> SOURCES ... [LIBS ...] [INCLUDES ...] [UMTPRD])
# A test program whose tests run again inside umockdev's preload library (the mocked USB bus
# or device tree of libzqr/tests/support/mockchild.h): a program of its own, outside the
# glob of qr_add_tests, so that only its tests run that way. UMTPRD: its suites start Debian's
# PTP responder behind the bus and take the "umtprd" lock, since responders on one machine
# share a SysV message queue. Not for the ThreadSanitizer build, whose runtime must come first.
function(qr_add_mocked_bus_tests exe)
  cmake_parse_arguments(ARG "UMTPRD" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_executable(${exe} ${ARG_SOURCES})
  target_include_directories(${exe} PRIVATE ${ARG_INCLUDES} ${CMAKE_SOURCE_DIR}/libzqr/tests)
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  qr_link_test_paths(${exe})
  qr_compile_like_test_code(${exe})
  set(lock "")
  if(ARG_UMTPRD)
    set(lock RESOURCE_LOCK umtprd)
  endif()
  qr_add_test_suites(${exe} PROPERTIES ${lock} TIMEOUT 300 ENVIRONMENT "QR_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
