# Where an install puts each piece (GNUInstallDirs), and the same folders
# relative to the program's, which the program uses to find the add-in and
# its shipped files wherever the install's prefix is (host/install_paths.h).
#
#   PREFIX/bin/zodo                    the program
#   PREFIX/LIBDIR/zodo/libzodo.so      the add-in, and libnotes.so, the
#                                      platform both link: private, found
#                                      through the run path ($ORIGIN), not
#                                      the system's library search
#   PREFIX/share/zodo/examples         design/ (what `zodo init` makes a
#                                      server from) and the sample
#   PREFIX/share/man/man1/zodo.1       the manual page
#   PREFIX/lib/systemd/system          zodo-server.service, zodo-milter.service
include(GNUInstallDirs)

set(ZODO_INSTALL_ADDIN_DIR ${CMAKE_INSTALL_LIBDIR}/zodo)
set(ZODO_INSTALL_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/zodo)
foreach(dir CMAKE_INSTALL_BINDIR ZODO_INSTALL_ADDIN_DIR ZODO_INSTALL_SHARE_DIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} must be relative to the prefix (the program finds its files relative to itself)")
  endif()
endforeach()
file(RELATIVE_PATH ZODO_BIN_TO_ADDIN /${CMAKE_INSTALL_BINDIR} /${ZODO_INSTALL_ADDIN_DIR})
file(RELATIVE_PATH ZODO_BIN_TO_SHARE /${CMAKE_INSTALL_BINDIR} /${ZODO_INSTALL_SHARE_DIR})

# The build tree has the same shape for the shipped files: build/host/zodo
# finds build/share/zodo/examples, a link to the sources' examples/.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/share/zodo)
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/examples ${PROJECT_BINARY_DIR}/share/zodo/examples SYMBOLIC)
