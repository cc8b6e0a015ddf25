# The add-in: one static library per folder, zodo_<folder>, each linking
# only the folders below it (the layering table of README.md; the test
# `addin_layers` holds the includes to it, the linker the calls). libzodo.so
# is all of them behind one door: it exports the entry points of
# entry/exports.h and nothing else (cmake/libzodo.map). The tests and the
# administrator's tools link the static libraries (the target zodo_engine).
#
# Each row: folder, then the folders it links. Bottom first.
set(ZODO_ADDIN_FLOORS
  "platform"
  "base platform"
  "settings base"
  "directory settings"
  "template directory"
  "filter template"
  "modifiers template"
  "reply settings"
  "config filter modifiers reply"
  "mime modifiers reply"
  "richtext modifiers reply"
  "body config mime richtext"
  "localsig body"
  "userview config"
  "entry body localsig userview")

# The add-in can't reach the platform's inside: instead of the repository
# root, its include root is a folder that links to the add-in folders and
# codec/ alone, so "notes/..." is not found when the add-in is compiled.
# tests/cmake/addin_boundary.cmake checks the sources as well.
set(ZODO_ADDIN_INCLUDE_ROOT ${PROJECT_BINARY_DIR}/addin-include)
file(MAKE_DIRECTORY ${ZODO_ADDIN_INCLUDE_ROOT})
set(ZODO_ADDIN_FOLDERS)
foreach(row ${ZODO_ADDIN_FLOORS})
  string(REPLACE " " ";" row "${row}")
  list(GET row 0 folder)
  list(APPEND ZODO_ADDIN_FOLDERS ${folder})
endforeach()
foreach(folder ${ZODO_ADDIN_FOLDERS} codec)
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} AND NOT EXISTS ${ZODO_ADDIN_INCLUDE_ROOT}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${ZODO_ADDIN_INCLUDE_ROOT}/${folder} SYMBOLIC)
  endif()
endforeach()

# A folder without sources yet (rich text holds only its README today)
# passes its floor on: the folders above it link what it would have linked.
set(ZODO_ENGINE_TOP)
foreach(row ${ZODO_ADDIN_FLOORS})
  string(REPLACE " " ";" row "${row}")
  list(POP_FRONT row folder)
  set(links)
  foreach(below ${row})
    list(APPEND links ${ZODO_FLOOR_${below}})
  endforeach()
  zodo_sources(sources ${folder})
  if(NOT sources)
    set(ZODO_FLOOR_${folder} ${links})
    continue()
  endif()
  add_library(zodo_${folder} STATIC ${sources})
  set_target_properties(zodo_${folder} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  set_property(TARGET zodo_${folder} PROPERTY INCLUDE_DIRECTORIES ${ZODO_ADDIN_INCLUDE_ROOT})
  if(folder STREQUAL "platform")
    # The declarations are implemented by the stand-in; the codecs are shared.
    target_link_libraries(zodo_${folder} PUBLIC notes zodo_codec ICU::uc ICU::i18n
                          OpenSSL::Crypto Threads::Threads rt)
  else()
    target_link_libraries(zodo_${folder} PUBLIC ${links})
  endif()
  set(ZODO_FLOOR_${folder} zodo_${folder})
endforeach()

# What the tests, the benchmarks and the tools link: every floor.
add_library(zodo_engine INTERFACE)
target_link_libraries(zodo_engine INTERFACE ${ZODO_FLOOR_entry} ${ZODO_FLOOR_localsig}
                      ${ZODO_FLOOR_userview})

# libzodo.so: the entry floor whole (its exports are referenced by nobody
# inside), the floors below as far as it calls them, and a version script
# that keeps every symbol but the exports local.
add_library(zodo_addin SHARED cmake/empty.cpp)
set_target_properties(zodo_addin PROPERTIES OUTPUT_NAME zodo
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/libzodo.map)
target_link_libraries(zodo_addin PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,zodo_entry>")
target_link_options(zodo_addin PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/libzodo.map)
# Every symbol resolved at link time, not at load time. (clang's sanitizer
# runtimes are linked into the executables only, so not with clang.)
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_link_options(zodo_addin PRIVATE -Wl,--no-undefined)
endif()
