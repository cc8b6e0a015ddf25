# The add-in, libzodo.so: every .cpp of its subsystem folders. It sees the
# platform only through platform/ and links the stand-in library `notes`.
set(ZODO_ADDIN_FOLDERS
  entry settings filter body config template mime richtext modifiers localsig userview platform)
zodo_sources(ZODO_ADDIN_SOURCES ${ZODO_ADDIN_FOLDERS})
add_library(zodo_addin SHARED ${ZODO_ADDIN_SOURCES})
set_target_properties(zodo_addin PROPERTIES OUTPUT_NAME zodo)
target_link_libraries(zodo_addin PUBLIC notes ICU::uc ICU::i18n OpenSSL::Crypto Threads::Threads)
# Every symbol resolved at link time, not at load time. (clang's sanitizer
# runtimes are linked into the executables only, so not with clang.)
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_link_options(zodo_addin PRIVATE -Wl,--no-undefined)
endif()

# The add-in can't reach the platform's inside: instead of the repository
# root, its include root is a folder that links to the add-in folders
# alone, so "notes/..." is not found when the add-in is compiled. (The
# notes library keeps its include root to itself: linking it passes none
# on.) tests/cmake/addin_boundary.cmake checks the sources as well.
set(ZODO_ADDIN_INCLUDE_ROOT ${PROJECT_BINARY_DIR}/addin-include)
file(MAKE_DIRECTORY ${ZODO_ADDIN_INCLUDE_ROOT})
foreach(folder ${ZODO_ADDIN_FOLDERS})
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} AND NOT EXISTS ${ZODO_ADDIN_INCLUDE_ROOT}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${ZODO_ADDIN_INCLUDE_ROOT}/${folder} SYMBOLIC)
  endif()
endforeach()
set_property(TARGET zodo_addin PROPERTY INCLUDE_DIRECTORIES ${ZODO_ADDIN_INCLUDE_ROOT})
