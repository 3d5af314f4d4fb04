# Install layout and the .deb (./oxel.sh package; docs/packaging.md).
include(GNUInstallDirs)

# The programs find the home template relative to themselves, so an
# installed tree works wherever it is unpacked.
file(RELATIVE_PATH OXEL_TEMPLATE_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_DATADIR}/oxel/home)
set_source_files_properties(src/platform/userhome.cpp PROPERTIES
  COMPILE_DEFINITIONS OXEL_TEMPLATE_FROM_BINDIR="${OXEL_TEMPLATE_FROM_BINDIR}")

set(OXEL_PACKAGE_MAINTAINER "Oxel maintainers <oxel-maintainers@example.org>" CACHE STRING
  "The .deb's Maintainer (./oxel.sh package takes it from OXEL_PACKAGE_MAINTAINER)")

# Man pages and the changelog go in gzip'd without a time stamp, so the same
# sources give the same package.
set(pkgdir ${CMAKE_BINARY_DIR}/packaging)
configure_file(packaging/changelog.in ${pkgdir}/changelog @ONLY)
set(gzipped)
foreach(src packaging/oxel.1 packaging/oxel-cli.1 ${pkgdir}/changelog)
  get_filename_component(name ${src} NAME)
  get_filename_component(abs ${src} ABSOLUTE)
  add_custom_command(OUTPUT ${pkgdir}/${name}.gz
    COMMAND gzip -9nc ${abs} > ${pkgdir}/${name}.gz
    DEPENDS ${abs} VERBATIM)
  list(APPEND gzipped ${pkgdir}/${name}.gz)
endforeach()
add_custom_target(packagefiles ALL DEPENDS ${gzipped})

install(TARGETS oxel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(OXEL_GUI)
  install(TARGETS oxel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY home/ DESTINATION ${CMAKE_INSTALL_DATADIR}/oxel/home
  PATTERN .keep EXCLUDE)
install(FILES ${pkgdir}/oxel.1.gz ${pkgdir}/oxel-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/oxel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/io.github.oxel.Oxel.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES src/faces/desktop/icons/oxel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES README.md packaging/copyright ${pkgdir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN *.md PATTERN *.png
  PATTERN tools EXCLUDE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME oxel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bench console for firmware engineers")
set(CPACK_PACKAGE_DESCRIPTION "Oxel is a terminal attached to one target board through a serial port,
telnet, an SSH or child-process link, or UDP monitor commands, with
scroll-back, time stamps, logging, scripts, function keys and buttons,
XMODEM/YMODEM transfers and small servers (telnet, TFTP, HTTP, SYSLOG,
DHCP, FTP). oxel is the desktop program; oxel-cli runs the same in a
terminal or unattended in a CI job.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OXEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its platform plug-in at run time, where dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, openssh-client")
include(CPack)
