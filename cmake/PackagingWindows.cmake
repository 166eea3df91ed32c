# What a Windows user downloads, made by CPack: a setup program (NSIS, per user, see
# packaging/windows/NSIS.template.in) and a zip, both holding zentrik.exe with the Qt DLLs it
# loads, the windows platform plugin, the JPEG reader for the window's picture, the native
# widget style and the mingw runtime, so that it runs on a machine with nothing installed.
install(TARGETS zentrik RUNTIME DESTINATION .)
foreach(module Core Gui Widgets)
  install(FILES $<TARGET_FILE:Qt6::${module}> DESTINATION .)
endforeach()
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES $<TARGET_FILE:Qt6::QJpegPlugin> DESTINATION imageformats)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)

if(MINGW)
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE path
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      message(FATAL_ERROR "mingw runtime ${dll} not found")
    endif()
    install(FILES ${path} DESTINATION .)
  endforeach()
endif()

# A stripped install (cmake --install --strip, and every CPack package) strips the DLLs too:
# only the program's own target is stripped by install(TARGETS), and the runtime's and Qt's
# DLLs carry their debug sections (libstdc++-6.dll: 23.7 MB, 1.9 MB stripped).
if(CMAKE_STRIP)
  install(CODE "set(zentrik_strip \"${CMAKE_STRIP}\")")
  install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP)
      file(GLOB_RECURSE zentrik_dlls "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/*.dll")
      foreach(dll IN LISTS zentrik_dlls)
        execute_process(COMMAND "${zentrik_strip}" --strip-all "${dll}" COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()
  ]])
endif()

set(CPACK_PACKAGE_NAME zentrik)
set(CPACK_PACKAGE_VENDOR "Zentrik developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Control panel for the Zentrik device on a serial line")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Zentrik)
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/assets/icon.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/assets/icon.ico)
# CPack takes its NSIS template from the module path: ours installs per user.
list(PREPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging/windows)
# The setup program is zentrik-<version>-win64-setup.exe beside the zip.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/windows/CPackOptions.cmake)
# The setup program where NSIS is there to make it (Debian's nsis; NSIS on Windows).
find_program(ZENTRIK_MAKENSIS makensis DOC "NSIS's compiler, for the setup program")
if(ZENTRIK_MAKENSIS)
  set(CPACK_GENERATOR ZIP NSIS)
else()
  set(CPACK_GENERATOR ZIP)
endif()
include(CPack)
