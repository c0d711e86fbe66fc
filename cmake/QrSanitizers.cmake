# Compiler warnings and the optional sanitizer builds, applied to every target.
add_compile_options(-Wall -Wextra -Wno-unused-parameter -Werror=return-type)

if(QR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QR_SANITIZE must be empty, 'address' or 'thread'")
endif()
