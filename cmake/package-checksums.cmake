# Run by cpack on the staged trees: in each archive's tree a SHA256SUMS of
# every file in it, for sha256sum -c.
file(GLOB trees LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
foreach(tree IN LISTS trees)
    file(GLOB_RECURSE files RELATIVE ${tree} ${tree}/*)
    list(REMOVE_ITEM files SHA256SUMS)
    list(SORT files)
    set(sums "")
    foreach(file IN LISTS files)
        file(SHA256 ${tree}/${file} sum)
        string(APPEND sums "${sum}  ${file}\n")
    endforeach()
    file(WRITE ${tree}/SHA256SUMS "${sums}")
endforeach()
