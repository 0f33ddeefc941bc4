# Hardening that leaves the exercise intact: position-independent executables,
# a stack that is not executable, full RELRO and every symbol bound at start.

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_link_options(LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
