# Compiler warnings and the optional sanitizer builds, applied to every target.
add_compile_options(-Wall -Wextra -Wno-unused-parameter -Werror=return-type)
# A member function that hides a virtual one of its base instead of overriding it (a
# different const or parameter list) is reported: callers through the base never reach it.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Woverloaded-virtual>)
# CI turns each warning of the kinds above into an error, so a new one fails the run.
# Third-party headers come in as system headers (imported targets, SYSTEM include folders),
# which the compiler does not warn about.
option(QR_WERROR "Fail the build on any warning of the kinds enabled above" OFF)
if(QR_WERROR)
  add_compile_options(-Werror)
endif()

# Sanitizer reports need file and line, not the variables: line tables alone make the
# objects much smaller and the build and link faster.
set(QR_SANITIZE_DEBUG_INFO "-g1" CACHE STRING "Debug information option of the sanitizer builds")

# UBSan's checks of a member access (null, alignment, vptr) share one instrumentation of
# every access through a pointer or reference, which takes most of UBSan's compile time:
# measured on two library batches, UBSan made a compile take 19.5 s and 23.2 s against
# 11.0 s and 12.9 s with AddressSanitizer alone, 15.9 s and 16.8 s without vptr and
# alignment; leaving out any one of the three saved little. The null check stays: a member
# call or a reference through a null pointer that reads nothing first passes AddressSanitizer.
# The vptr check goes: it cannot see the type information of AngelScript's interfaces, which
# the GUI toolkit and the controllers call through.
# The alignment check goes: the wide reads through cast pointers are of the image model's
# pixel rows, which it allocates aligned, and camera, network and file bytes are read byte
# by byte.
if(QR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr,alignment -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined ${QR_SANITIZE_DEBUG_INFO})
  add_link_options(-fsanitize=address,undefined)
elseif(QR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer ${QR_SANITIZE_DEBUG_INFO})
  add_link_options(-fsanitize=thread)
elseif(NOT QR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QR_SANITIZE must be empty, 'address' or 'thread'")
endif()
# g++ announces its sanitizers to the code as __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__,
# which the code keys on (a GL driver kept loaded for the leak report's stacks, the heap
# count of a test); clang 14 answers only __has_feature, so a clang build names them too.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  if(QR_SANITIZE STREQUAL "address")
    add_compile_definitions(__SANITIZE_ADDRESS__=1)
  elseif(QR_SANITIZE STREQUAL "thread")
    add_compile_definitions(__SANITIZE_THREAD__=1)
  endif()
endif()

# qr_asan_defaults(<executable>): in an AddressSanitizer build, compiles in the suppressions
# the program needs to start under any ASAN_OPTIONS (cmake/asandefaults.cpp). An executable
# must carry them itself: the sanitizer's runtime, loaded first, would take its own empty
# defaults before any library's.
function(qr_asan_defaults target)
  if(QR_SANITIZE STREQUAL "address")
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/asandefaults.cpp)
  endif()
endfunction()

# A libFuzzer build instruments every target for coverage, not only the fuzz harnesses:
# the libraries' branches are what guides the fuzzer. The fuzz executables link the
# fuzzer runtime itself (fuzz/CMakeLists.txt).
if(QR_LIBFUZZER)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QR_LIBFUZZER needs clang (-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
