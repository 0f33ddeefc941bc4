# Build 32-bit x86 Linux executables with the host's GCC or Clang (-m32).
# The compiler itself is chosen the usual way (CC/CXX, CMAKE_<LANG>_COMPILER).

set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")

# Without the 32-bit libraries a test link fails inside project() with a raw
# compiler error; compile only there, and let check-i386.cmake link a real
# program afterwards and say what is missing.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
