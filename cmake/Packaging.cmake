# Installation into the usual places, and a Debian package through CPack.
include(GNUInstallDirs)

install(TARGETS zentrik zentrik-device-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/assets/zentrik.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/assets/icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps
        RENAME zentrik.png)
# An example udev rule that names a USB serial adapter /dev/com1 ("COM1").
install(FILES ${PROJECT_SOURCE_DIR}/assets/60-zentrik-com1.rules DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zentrik/examples)

set(CPACK_PACKAGE_NAME zentrik)
set(CPACK_PACKAGE_VENDOR "Zentrik developers")
set(CPACK_PACKAGE_CONTACT "Zentrik developers <dev@zentrik.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Control panel for the Zentrik device on a serial line")
set(CPACK_PACKAGE_INSTALL_DIRECTORY zentrik)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# Qt's libraries are found by dpkg-shlibdeps; the fonts are not a linked library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation")
set(CPACK_GENERATOR DEB)
include(CPack)
