# Stop with one clear message when the build would not make 32-bit x86
# programs: flags that dropped the toolchain's -m32, or no 32-bit libraries.

set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
try_compile(i386_target SOURCES ${CMAKE_CURRENT_LIST_DIR}/check-i386-target.cpp NO_CACHE)
if(NOT i386_target)
    message(FATAL_ERROR
        "${CMAKE_CXX_COMPILER} with the flags '${CMAKE_CXX_FLAGS}' does not "
        "target 32-bit x86: flags given for CMAKE_C_FLAGS or CMAKE_CXX_FLAGS "
        "must keep -m32.")
endif()

set(CMAKE_TRY_COMPILE_TARGET_TYPE EXECUTABLE)
try_compile(i386_libraries SOURCES ${CMAKE_CURRENT_LIST_DIR}/check-i386-libraries.cpp
            NO_CACHE OUTPUT_VARIABLE i386_libraries_log)
if(NOT i386_libraries)
    message(VERBOSE "${i386_libraries_log}")
    message(FATAL_ERROR
        "Cannot build 32-bit x86 programs with ${CMAKE_CXX_COMPILER}: the "
        "32-bit C and C++ libraries are missing. On Debian install them "
        "with:\n  apt-get install g++-multilib\nand configure again.")
endif()
