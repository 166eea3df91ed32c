# What tests and benchmarks use to run the real program as a user would: a
# private X server, and the program in a mount namespace over a stand-in port.
add_library(zentrik_harness STATIC XServer.cpp PanelProcess.cpp)
target_include_directories(zentrik_harness PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(zentrik_harness PUBLIC zentrik_options)
