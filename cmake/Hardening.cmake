# Hardened binaries, as Debian builds its own: position-independent executables,
# stack protector, fortified libc calls (optimised builds only: they need the
# optimiser), and a read-only relocation table bound at start-up. Through
# zentrik_options every target gets them.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  target_compile_options(zentrik_options INTERFACE -fstack-protector-strong
                                                   $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  target_link_options(zentrik_options INTERFACE -Wl,-z,relro -Wl,-z,now)
endif()
