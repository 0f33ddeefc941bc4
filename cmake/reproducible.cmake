# Bit-identical executables from any source and build directory: no build
# path in the code or the debug information. The build directory is mapped
# last, so that it wins where it lies inside the source tree. Link-time
# optimisation compiles at the link, so the link gets the same maps.

set(prefix_maps
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
    -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
add_compile_options(${prefix_maps})
add_link_options(${prefix_maps})
