# `cmake --install`: the program, the add-in and the platform library, the
# files `zodo init` makes a server from (and the sample), the manual page
# and the systemd units; and the Debian package of the same (CPack, `.deb`:
# scripts/package.sh, run by CI). The folders: cmake/ZodoInstallDirs.cmake.

set_target_properties(zodo_addin notes PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS zodo_host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS zodo_addin notes LIBRARY DESTINATION ${ZODO_INSTALL_ADDIN_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION ${ZODO_INSTALL_SHARE_DIR}
        PATTERN README.md EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/docs/zodo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The units name the installed program: they are written when installing,
# for the prefix installed to (a package's is not the build's). The
# settings file goes to /etc with the prefix /usr (the package), else
# below the prefix.
install(CODE "
  set(ZODO_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(units \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
  foreach(unit zodo-server zodo-milter)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/\${unit}.service.in
                   \${units}/\${unit}.service @ONLY)
    message(STATUS \"Installing: \${units}/\${unit}.service\")
  endforeach()
  # (file(INSTALL) puts DESTDIR in front itself; configure_file does not.)
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(etc /etc)
  else()
    set(etc \"\${CMAKE_INSTALL_PREFIX}/etc\")
  endif()
  file(INSTALL ${PROJECT_SOURCE_DIR}/packaging/default.zodo DESTINATION \${etc}/default
       RENAME zodo)
")

# The Debian package. Its dependencies are found by dpkg-shlibdeps from what
# the program and its libraries link (the private folder of the add-in
# named, so that libnotes.so is known as ours).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zodo)
set(CPACK_PACKAGE_VENDOR "zodo")
set(CPACK_PACKAGE_CONTACT "zodo maintainers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mail-signature engine for mail servers")
set(CPACK_PACKAGE_DESCRIPTION
    "zodo signs outgoing mail with company-wide signatures and disclaimers, as a\n mail-server add-in, its own spool service or a milter in front of Postfix\n or Sendmail.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "/etc/default/zodo\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm ${PROJECT_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
include(CPack)
