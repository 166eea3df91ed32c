# zentrik-demo: the panel against the simulated device, in one process.
add_executable(zentrik-demo demo_main.cpp)
target_link_libraries(zentrik-demo PRIVATE zentrik_panel zentrik_devicesim)
