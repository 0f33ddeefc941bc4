# Run by cpack after it made the archives. Its archives carry the packager's
# user and group, which this CPack cannot set, so each archive is made again
# from the same staged tree with fixed owners, times, modes and order, and a
# gzip header without name or time. Each archive's top directory is its own
# name: NAME-handout/ and NAME-instructor/.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
    set(epoch 1797897600) # 2026-12-22 00:00:00 UTC
endif()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name ${package} NAME)
    string(REGEX REPLACE "\\.tar\\.gz$" "" top ${name})
    string(REGEX REPLACE "^.*-" "" component ${top})
    execute_process(
        COMMAND tar --create --format=gnu --sort=name
                --owner=0 --group=0 --numeric-owner --mtime=@${epoch}
                --mode=u+rwX,go+rX,go-w --transform=s|^${component}|${top}|
                --directory=${CPACK_TEMPORARY_DIRECTORY} ${component}
        COMMAND gzip -9 --no-name
        OUTPUT_FILE ${package}
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "could not archive ${package}: ${result}")
    endif()
endforeach()
