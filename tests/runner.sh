#!/bin/bash
# ./exercise test itself, on a project of the test's own whose cells pass,
# fail a test, fail to configure and fail to build: its status and its
# closing line count every cell that did not pass as failed.
. "$(dirname "$0")/common.sh"
project=$work/project
mkdir "$project"
cp "$root/exercise" "$project/"
cat >"$project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(runner NONE)
if(BREAK STREQUAL "configure")
    message(FATAL_ERROR "made to fail")
endif()
if(BREAK STREQUAL "build")
    add_custom_target(broken ALL COMMAND false)
endif()
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME also-passes COMMAND true)
if(BREAK STREQUAL "test")
    set_tests_properties(also-passes PROPERTIES WILL_FAIL ON)
endif()
CMAKE
python3 - "$project/CMakePresets.json" <<'PY'
import json, sys
cells = {"sound": "", "failing-test": "test", "no-configure": "configure", "no-build": "build"}
presets = {
    "version": 6,
    "configurePresets": [{"name": name, "binaryDir": "${sourceDir}/build/${presetName}",
                          "cacheVariables": {"BREAK": brk}} for name, brk in cells.items()],
    "buildPresets": [{"name": name, "configurePreset": name} for name in cells],
    "testPresets": [{"name": name, "configurePreset": name} for name in cells],
    "workflowPresets": [{"name": name, "steps": [{"type": kind, "name": name}
                                                 for kind in ("configure", "build", "test")]}
                        for name in cells],
}
json.dump(presets, open(sys.argv[1], "w"), indent=2)
PY
"$project/exercise" test >"$work/out" 2>&1
status=$?
[[ $status == 1 ]] || fail "exercise test: status $status, expected 1: $(cat "$work/out")"
for cell in failing-test no-configure no-build; do
    grep -q "^$cell: FAILED" "$work/out" || fail "$cell not reported as failed: $(cat "$work/out")"
done
grep -q '^sound: 100% tests passed, 0 tests failed out of 2$' "$work/out" || fail "the sound cell: $(cat "$work/out")"
[[ $(tail -1 "$work/out") == 'tests: 3 passed, 3 failed, 0 skipped (meant for other builds)' ]] ||
    fail "closing line: $(tail -1 "$work/out")"

# CI reads the closing line too: a runner whose status says 0 while its
# line counts a failure, or that prints no such line, fails CI.
mkdir -p "$work/ci/.ci"
cp "$root/.ci/run" "$work/ci/.ci/run"
for closing in 'tests: 5 passed, 1 failed, 0 skipped (meant for other builds)' 'no closing line'; do
    printf '#!/bin/bash\necho %q\nexit 0\n' "$closing" >"$work/ci/exercise"
    chmod +x "$work/ci/exercise"
    bash "$work/ci/.ci/run" >"$work/ci.out" 2>&1 && fail ".ci/run passed a run that printed '$closing': $(cat "$work/ci.out")"
done
printf '#!/bin/bash\necho %q\nexit 0\n' 'tests: 5 passed, 0 failed, 0 skipped (meant for other builds)' >"$work/ci/exercise"
bash "$work/ci/.ci/run" >"$work/ci.out" 2>&1 || fail ".ci/run failed a sound run: $(cat "$work/ci.out")"
