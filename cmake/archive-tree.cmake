# A staged tree as a reproducible .tar.gz: fixed owners, times, modes and
# order, a gzip header without name or time, and a SHA256SUMS of every file
# in the tree beside them. Included by the cpack scripts; run as
#   cmake -DTREE=DIR [-DTOP=NAME -DOUTPUT=FILE] -P archive-tree.cmake
# it writes the SHA256SUMS into DIR and, with TOP and OUTPUT, archives DIR
# as NAME/ into FILE.

function(checksum_tree tree)
    file(GLOB_RECURSE files RELATIVE ${tree} ${tree}/*)
    list(REMOVE_ITEM files SHA256SUMS)
    list(SORT files)
    set(sums "")
    foreach(file IN LISTS files)
        file(SHA256 ${tree}/${file} sum)
        string(APPEND sums "${sum}  ${file}\n")
    endforeach()
    file(WRITE ${tree}/SHA256SUMS "${sums}")
endfunction()

# The time is 2026-12-22 00:00:00 UTC, or SOURCE_DATE_EPOCH when set.
function(archive_tree tree top output)
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(epoch $ENV{SOURCE_DATE_EPOCH})
    else()
        set(epoch 1797897600)
    endif()
    get_filename_component(parent ${tree} DIRECTORY)
    get_filename_component(name ${tree} NAME)
    execute_process(
        COMMAND tar --create --format=gnu --sort=name
                --owner=0 --group=0 --numeric-owner --mtime=@${epoch}
                --mode=u+rwX,go+rX,go-w --transform=s|^${name}|${top}|
                --directory=${parent} ${name}
        COMMAND gzip -9 --no-name
        OUTPUT_FILE ${output}
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "could not archive ${output}: ${result}")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(NOT IS_DIRECTORY "${TREE}" OR (TOP AND NOT OUTPUT) OR (OUTPUT AND NOT TOP))
        message(FATAL_ERROR "usage: cmake -DTREE=DIR [-DTOP=NAME -DOUTPUT=FILE] -P archive-tree.cmake")
    endif()
    checksum_tree(${TREE})
    if(OUTPUT)
        archive_tree(${TREE} ${TOP} ${OUTPUT})
    endif()
endif()
