# Run by cpack on the staged tree: SHA256SUMS beside bin/, for sha256sum -c.
file(GLOB programs RELATIVE ${CPACK_TEMPORARY_DIRECTORY} ${CPACK_TEMPORARY_DIRECTORY}/bin/*)
list(SORT programs)
set(sums "")
foreach(program IN LISTS programs)
    file(SHA256 ${CPACK_TEMPORARY_DIRECTORY}/${program} sum)
    string(APPEND sums "${sum}  ${program}\n")
endforeach()
file(WRITE ${CPACK_TEMPORARY_DIRECTORY}/SHA256SUMS "${sums}")
