# Installation into the usual places; the Debian packages split it in debian/*.install
# (zentrik: the panel, zentrik-tools: the simulated device).
include(GNUInstallDirs)

install(TARGETS zentrik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT panel)
install(TARGETS zentrik-device-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/assets/zentrik.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT panel)
install(FILES ${PROJECT_SOURCE_DIR}/assets/example.zentrik.Zentrik.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT panel)
# The design's 32 x 32 16-colour icon stays the window's; the theme gets every size in full colour.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT panel)
# An example udev rule that names a USB serial adapter /dev/com1 ("COM1").
install(FILES ${PROJECT_SOURCE_DIR}/assets/60-zentrik-com1.rules DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zentrik/examples
        COMPONENT panel)
# The program loads its font aliases itself; installed, they are the system's too (the
# package links them into /etc/fonts/conf.d).
install(FILES ${PROJECT_SOURCE_DIR}/assets/fonts/zentrik-fonts.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fontconfig/conf.avail RENAME 60-zentrik.conf COMPONENT panel)
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/zentrik.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT panel)
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/zentrik-device-sim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT tools)
