# Stop with one clear message when the 32-bit toolchain is not installed.

set(CMAKE_TRY_COMPILE_TARGET_TYPE EXECUTABLE)
try_compile(i386_toolchain_works
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/check-i386.cpp
    NO_CACHE
    OUTPUT_VARIABLE i386_toolchain_log)
if(NOT i386_toolchain_works)
    message(FATAL_ERROR
        "Cannot build 32-bit x86 programs with ${CMAKE_CXX_COMPILER}: the "
        "32-bit C and C++ libraries are missing. On Debian install them "
        "with:\n  apt-get install g++-multilib\n"
        "and configure again.")
endif()
