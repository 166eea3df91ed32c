# Installation into the usual places, and the Debian packages through CPack:
# zentrik holds the panel, zentrik-tools the simulated device.
include(GNUInstallDirs)

install(TARGETS zentrik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT panel)
install(TARGETS zentrik-device-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/assets/zentrik.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT panel)
# The design's 32 x 32 16-colour icon stays the window's; the theme gets every size in full colour.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT panel)
# An example udev rule that names a USB serial adapter /dev/com1 ("COM1").
install(FILES ${PROJECT_SOURCE_DIR}/assets/60-zentrik-com1.rules DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zentrik/examples
        COMPONENT panel)
# The program loads its font aliases itself; installed, they are the system's too.
install(FILES ${PROJECT_SOURCE_DIR}/assets/fonts/zentrik-fonts.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fontconfig/conf.avail RENAME 60-zentrik.conf COMPONENT panel)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Man pages and the Debian changelog, compressed as Debian ships them (no name, no time stamp).
  set(packaging ${CMAKE_BINARY_DIR}/packaging)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/changelog.in ${packaging}/changelog @ONLY)
  set(compressed)
  foreach(source ${packaging}/changelog ${PROJECT_SOURCE_DIR}/docs/man/zentrik.1
                 ${PROJECT_SOURCE_DIR}/docs/man/zentrik-device-sim.1)
    get_filename_component(name ${source} NAME)
    add_custom_command(OUTPUT ${packaging}/${name}.gz
                       COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${source} ${packaging}/${name}.gz
                       DEPENDS ${source} VERBATIM)
    list(APPEND compressed ${packaging}/${name}.gz)
  endforeach()
  add_custom_target(zentrik_package_docs ALL DEPENDS ${compressed})

  install(FILES ${packaging}/zentrik.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT panel)
  install(FILES ${packaging}/zentrik-device-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  foreach(package zentrik zentrik-tools)
    set(component panel)
    if(package STREQUAL "zentrik-tools")
      set(component tools)
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/deb/copyright ${packaging}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  endforeach()
  # Enables the aliases system-wide, as Debian's font packages do; only the package
  # writes to /etc, not a plain "cmake --install".
  file(CREATE_LINK /usr/share/fontconfig/conf.avail/60-zentrik.conf ${packaging}/60-zentrik.conf SYMBOLIC)
  install(FILES ${packaging}/60-zentrik.conf DESTINATION /etc/fonts/conf.d COMPONENT fontconfig EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME zentrik)
set(CPACK_PACKAGE_VENDOR "Zentrik developers")
set(CPACK_PACKAGE_CONTACT "Zentrik developers <dev@zentrik.example>")
set(CPACK_PACKAGE_INSTALL_DIRECTORY zentrik)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# Debian: one package per group, named and described each (the first line of a
# description is its synopsis: CPACK_PACKAGE_DESCRIPTION_SUMMARY would repeat it).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL panel fontconfig tools)
set(CPACK_COMPONENT_PANEL_GROUP zentrik)
set(CPACK_COMPONENT_FONTCONFIG_GROUP zentrik)
set(CPACK_COMPONENT_TOOLS_GROUP tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Linked libraries are found by dpkg-shlibdeps; the fonts, Qt's Wayland platform
# (used in a Wayland session without XWayland) and Qt's translations of its own
# texts are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ZENTRIK_PACKAGE_NAME zentrik)
set(CPACK_DEBIAN_ZENTRIK_PACKAGE_DEPENDS
    "fonts-liberation, fonts-dejavu-core, fonts-osifont, qt6-wayland, qt6-translations-l10n")
set(CPACK_DEBIAN_ZENTRIK_DESCRIPTION "control panel for the Zentrik device on a serial line
Zentrik is a single-window desktop control panel for a small microcontroller
device on the serial port COM1 (/dev/ttyS0, 9600 baud, 8N1, no flow control).
A slider sets the device's brightness, one byte for every change of its
position; twenty times a second the panel polls the device and shows every byte
it answers as a voltage. The interface is in Ukrainian.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zentrik-tools)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "simulated Zentrik device for trying the panel
zentrik-device-sim serves a simulated Zentrik device on a pseudo-terminal: it
answers the panel's polls with readings that follow the last brightness byte,
and on command sends bytes, floods the line, falls silent, answers late or
hangs up. Point the zentrik panel or a terminal program at the path it prints.")
set(CPACK_GENERATOR DEB)
include(CPack)
