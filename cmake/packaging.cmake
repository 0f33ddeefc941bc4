# cpack: two .tar.gz archives, the same bytes from every build of the same
# sources. The handout holds the programs, unstripped, the learner's guide
# and the checker; the instructor's kit holds the instructor's guide, the
# answer key and the solve scripts. Each has a SHA256SUMS of its files.
set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-linux-i386)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL handout instructor)
set(CPACK_ARCHIVE_HANDOUT_FILE_NAME ${CPACK_PACKAGE_FILE_NAME}-handout)
set(CPACK_ARCHIVE_INSTRUCTOR_FILE_NAME ${CPACK_PACKAGE_FILE_NAME}-instructor)
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-checksums.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-archive.cmake)
include(CPack)
