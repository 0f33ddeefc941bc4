# Run by cpack on the staged tree before it is archived.
message(STATUS "staging: ${CPACK_TEMPORARY_DIRECTORY} | ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
