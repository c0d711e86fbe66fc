# Helpers shared by the libraries: every library globs its own sources, so adding a
# file never means editing a list that several people touch at once.

# qr_add_library(<target> OUTPUT <name> [EXTRA_SOURCES ...])
# Builds lib<name>.so from every .cpp/.c under src/ of the calling folder.
function(qr_add_library target)
  cmake_parse_arguments(ARG "" "OUTPUT" "EXTRA_SOURCES;EXCLUDE_REGEX" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  foreach(rx IN LISTS ARG_EXCLUDE_REGEX)
    list(FILTER srcs EXCLUDE REGEX "${rx}")
  endforeach()
  add_library(${target} SHARED ${srcs} ${ARG_EXTRA_SOURCES})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT})
  target_include_directories(${target} PUBLIC
      ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${target} PUBLIC Threads::Threads)
endfunction()

# qr_add_tests(<library target> [LIBS ...])
# One GoogleTest executable per library from every *_test.cpp under tests/,
# plus any helper .cpp in tests/support/. Each test case is its own CTest entry.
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
  if(NOT tsrcs)
    return()
  endif()
  set(exe ${lib}_tests)
  add_executable(${exe} ${tsrcs})
  target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(${exe} PRIVATE ${lib} ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${exe} PRIVATE
      QR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      QR_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      QR_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared")
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QR_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
