# Run by cpack on the staged trees: in each archive's tree a SHA256SUMS of
# every file in it, for sha256sum -c.
include(${CMAKE_CURRENT_LIST_DIR}/archive-tree.cmake)
file(GLOB trees LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
foreach(tree IN LISTS trees)
    checksum_tree(${tree})
endforeach()
