# Warnings and build types shared by every target.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

add_compile_options(-Wall -Wextra -Wshadow -Wmissing-declarations)
# CI turns warnings into errors (scripts/test.sh sets it when CI=true).
option(ZODO_WERROR "Treat compiler warnings as errors" OFF)
if(ZODO_WERROR)
  add_compile_options(-Werror)
  # GCC 12 warns falsely about std::string concatenation it has inlined
  # (-Warray-bounds on the memcpy inside operator+, a known false
  # positive of that release): still shown, not fatal.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options(-Wno-error=array-bounds)
  endif()
endif()

# Unity builds compile the sources of a target in batches, one compiler run
# a batch: a fresh build (CI) takes a third of the time. Off by default so
# that an edit recompiles one file; scripts/test.sh turns it on.
option(ZODO_UNITY "Compile each target's sources in batches (unity build)" OFF)
if(ZODO_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 12)
endif()

# `Asan`: AddressSanitizer and UndefinedBehaviorSanitizer, the build the
# tests also run under in CI.
set(ZODO_SAN_FLAGS "-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined")
set(CMAKE_CXX_FLAGS_ASAN "${ZODO_SAN_FLAGS}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_ASAN "-fsanitize=address,undefined" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_ASAN "-fsanitize=address,undefined" CACHE STRING "" FORCE)
set(CMAKE_MODULE_LINKER_FLAGS_ASAN "-fsanitize=address,undefined" CACHE STRING "" FORCE)

# `Tsan`: ThreadSanitizer, for the code that threads and processes share
# (scripts/test.sh runs the store, server, views, mailbox and directory
# tests under it).
set(ZODO_TSAN_FLAGS "-O1 -g -fno-omit-frame-pointer -fsanitize=thread")
set(CMAKE_CXX_FLAGS_TSAN "${ZODO_TSAN_FLAGS}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_TSAN "-fsanitize=thread" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_TSAN "-fsanitize=thread" CACHE STRING "" FORCE)
set(CMAKE_MODULE_LINKER_FLAGS_TSAN "-fsanitize=thread" CACHE STRING "" FORCE)

# ccache does not cache a compile that uses a precompiled header (the
# tests' and the host's) unless told which checks it may skip.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache" AND NOT CMAKE_CXX_COMPILER_LAUNCHER MATCHES "SLOPPINESS")
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

# Every source folder sees the repository root, so includes read
# "platform/status.h", "notes/store/database.h", "codec/base64.h".
include_directories(${PROJECT_SOURCE_DIR})

# zodo_sources(VAR dir...) collects the .cpp files below the given folders.
function(zodo_sources var)
  set(files)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND files ${found})
  endforeach()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

