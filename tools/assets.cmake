# Generator for the window's picture and the program icon. Not run at build time: its output in
# assets/ is committed. Remake with: build/default/tools/zentrik-make-assets assets/
add_executable(zentrik-make-assets make_assets.cpp)
target_link_libraries(zentrik-make-assets PRIVATE zentrik_options Qt6::Gui)
