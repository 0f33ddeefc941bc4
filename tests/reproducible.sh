#!/bin/bash
# Builds the programs twice more, from a copy of the sources, in directories
# of other names and depths and at other times, with this build's toolchain
# and options, and compares all three builds bit for bit:
#   reproducible.sh SOURCE_DIR BUILD_DIR [CMAKE_OPTION ...]
set -u
source_dir=$1
build_dir=$2
shift 2

work=$(mktemp -d /tmp/reproducible.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/copy/of/the/sources"
copy=$work/copy/of/the/sources
# Everything of the sources but builds and the repository.
for entry in "$source_dir"/* "$source_dir"/.[!.]*; do
    case ${entry##*/} in build* | .git | Testing | '.[!.]*') continue ;; esac
    cp -r "$entry" "$copy/"
done

build() { # SOURCE BUILD CMAKE_OPTION...
    local source=$1 build=$2
    shift 2
    cmake -S "$source" -B "$build" -DBUILD_TESTING=OFF "$@" >"$build.log" 2>&1 &&
        cmake --build "$build" >>"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
}
build "$source_dir" "$work/one" "$@"
sleep 1
mkdir -p "$work/a/second/much/deeper/tree"
build "$copy" "$work/a/second/much/deeper/tree/b" "$@"

fail=0
# The tools' interpreter, as CTest passes it down (cmake/python3.cmake).
for program in $(PYTHONPATH=$source_dir/lib "${PYTHON3:-python3}" -B -m enciphered.programs); do
    for file in "$build_dir/bin/$program" "$work/one/bin/$program" \
        "$work/a/second/much/deeper/tree/b/bin/$program"; do
        [[ -f $file ]] || { echo "no such file: $file"; exit 1; }
    done
    sums=$(sha256sum "$build_dir/bin/$program" "$work/one/bin/$program" \
        "$work/a/second/much/deeper/tree/b/bin/$program")
    if [[ $(awk '{ print $1 }' <<<"$sums" | sort -u | wc -l) != 1 ]]; then
        echo "$program differs between builds:"; echo "$sums"
        fail=1
    fi
    # No build or source path, in the file or in its debug information.
    for file in "$build_dir/bin/$program" "$work/one/bin/$program"; do
        for path in "$source_dir" "$build_dir" "$work"; do
            for dump in "strings -a" "readelf --debug-dump"; do
                if $dump "$file" 2>/dev/null | grep -qF -- "$path"; then
                    echo "$file: '$path' in the output of $dump"
                    fail=1
                fi
            done
        done
    done
done
exit $fail
