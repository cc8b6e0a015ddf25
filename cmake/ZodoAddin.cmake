# The add-in, libzodo.so: every .cpp of its subsystem folders. It sees the
# platform only through platform/ and links the stand-in library `notes`.
zodo_sources(ZODO_ADDIN_SOURCES
  entry settings filter body config template mime richtext modifiers localsig userview platform)
add_library(zodo_addin SHARED ${ZODO_ADDIN_SOURCES})
set_target_properties(zodo_addin PROPERTIES OUTPUT_NAME zodo)
target_link_libraries(zodo_addin PUBLIC notes ICU::uc ICU::i18n OpenSSL::Crypto Threads::Threads)
# Every symbol resolved at link time, not at load time. (clang's sanitizer
# runtimes are linked into the executables only, so not with clang.)
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_link_options(zodo_addin PRIVATE -Wl,--no-undefined)
endif()
