# A staged tree as a reproducible .tar.gz, and a SHA256SUMS of every file
# in it, by the archive module of lib/enciphered, which class builds run too. Included by the
# cpack scripts; run as
#   cmake -DTREE=DIR [-DTOP=NAME -DOUTPUT=FILE] -P archive-tree.cmake
# it writes the SHA256SUMS into DIR and, with TOP and OUTPUT, archives DIR
# as NAME/ into FILE.
include(${CMAKE_CURRENT_LIST_DIR}/python3.cmake)
set(archive_command ${CMAKE_COMMAND} -E env PYTHONPATH=${CMAKE_CURRENT_LIST_DIR}/../lib
    ${PYTHON3} -B -m enciphered.archive)

function(checksum_tree tree)
    execute_process(COMMAND ${archive_command} ${tree} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "could not write the SHA256SUMS of ${tree}: ${result}")
    endif()
endfunction()

# The time is 2026-12-22 00:00:00 UTC, or SOURCE_DATE_EPOCH when set.
function(archive_tree tree top output)
    execute_process(COMMAND ${archive_command} ${tree} ${top} ${output} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "could not archive ${output}: ${result}")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(NOT IS_DIRECTORY "${TREE}" OR (TOP AND NOT OUTPUT) OR (OUTPUT AND NOT TOP))
        message(FATAL_ERROR "usage: cmake -DTREE=DIR [-DTOP=NAME -DOUTPUT=FILE] -P archive-tree.cmake")
    endif()
    if(OUTPUT)
        archive_tree(${TREE} ${TOP} ${OUTPUT})
    else()
        checksum_tree(${TREE})
    endif()
endif()
