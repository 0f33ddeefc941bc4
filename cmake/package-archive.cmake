# Run by cpack after it made the archives. Its archives carry the packager's
# user and group, which this CPack cannot set, so each archive is made again
# from the same staged tree, reproducibly. Each archive's top directory is
# its own name: NAME-handout/ and NAME-instructor/.
include(${CMAKE_CURRENT_LIST_DIR}/archive-tree.cmake)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name ${package} NAME)
    string(REGEX REPLACE "\\.tar\\.gz$" "" top ${name})
    string(REGEX REPLACE "^.*-" "" component ${top})
    archive_tree(${CPACK_TEMPORARY_DIRECTORY}/${component} ${top} ${package})
endforeach()
