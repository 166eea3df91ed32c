# The Windows zip made by CPack: zentrik.exe with the Qt DLLs it loads, the windows
# platform plugin, the JPEG reader for the window's picture, the native widget style
# and the mingw runtime, so that it runs on a machine with nothing installed.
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

set(CPACK_PACKAGE_NAME zentrik)
set(CPACK_PACKAGE_VENDOR "Zentrik developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Control panel for the Zentrik device on a serial line")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_GENERATOR ZIP)
include(CPack)
