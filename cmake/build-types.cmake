# Release builds at -O2, the level that distributions build with, not at
# CMake's -O3; -O3 is a configuration of its own (CMakePresets.json). The
# other build types keep CMake's flags: Debug -g, RelWithDebInfo -O2 -g,
# MinSizeRel -Os.
foreach(lang IN ITEMS C CXX)
    set(CMAKE_${lang}_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
endforeach()
