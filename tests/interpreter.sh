#!/bin/bash
# The test scripts run one interpreter, the tools' (PYTHON3), whatever
# python3 comes first on PATH.
#   interpreter.sh CASE
#     common   a script of the test's own, as the test scripts are written
#              (common.sh sourced; python3 with -c, a heredoc, in a command
#              substitution, a pipe, a function, eval; a check of the
#              contract), with another python3 first on PATH: that one never
#              runs, and PYTHON3 does
#     scripts  every test script that runs python3 sources common.sh
#              (itself, or through class-common.sh), or names "$PYTHON3"
#              itself, and none starts python3 by name
#              through a program that looks it up on PATH (exec, env, xargs,
#              nohup, timeout, setsid, nice, command, another shell's -c)
cases='common scripts'
source "$(dirname "$0")/common.sh"
(($# == 1)) || fail "usage: interpreter.sh CASE"

case $1 in
common)
    mkdir "$work/path" "$work/tests"
    printf '#!/bin/sh\necho "$0 $*" >>"%s"\nexit 3\n' "$work/ran" >"$work/path/python3"
    chmod +x "$work/path/python3"
    cp "$root/tests/common.sh" "$work/tests/"
    # The script sees the tree's contract beside its copy of common.sh.
    mkdir "$work/lab"
    cp "$root/lab/contract.json" "$work/lab/"
    cat >"$work/tests/subject.sh" <<'SH'
#!/bin/bash
cases='one'
source "$(dirname "$0")/common.sh"
python3 -c 'import sys; print(sys.executable)'
python3 - <<'PY'
print("heredoc")
PY
got=$(python3 -c 'print("substituted")')
echo "$got"
echo piped | python3 -c 'import sys; print(sys.stdin.read().strip())'
run() { python3 -c 'print("in a function")'; }
run
eval "python3 -c 'print(\"evaluated\")'"
contract hostname
SH
    out=$(PATH=$work/path:$PATH PYTHON3=/usr/bin/python3 bash "$work/tests/subject.sh" one 2>&1)
    status=$?
    [[ ! -e $work/ran ]] || fail "the python3 first on PATH ran: $(cat "$work/ran")"
    expected="/usr/bin/python3
heredoc
substituted
piped
in a function
evaluated
lab"
    ((status == 0)) && [[ $out == "$expected" ]] || fail "the script printed (status $status): $out"
    # And unset, the build's rule: the machine's own.
    out=$(PATH=$work/path:$PATH env -u PYTHON3 bash "$work/tests/subject.sh" one 2>&1)
    [[ ! -e $work/ran && ${out%%$'\n'*} == /usr/bin/python3 ]] ||
        fail "with no PYTHON3: $out $(cat "$work/ran" 2>/dev/null)"
    ;;
scripts)
    faults=()
    for script in "$root"/tests/*.sh; do
        name=tests/${script##*/}
        [[ $name == tests/common.sh ]] && continue
        # What runs: the lines but comments.
        code=$(grep -vE '^[[:space:]]*#' "$script")
        grep -qE '(^|[^[:alnum:]_$-])python3([^[:alnum:]_.-]|$)' <<<"$code" || continue
        if ! grep -qE '^(source|\.) "\$\(dirname "\$(0|\{BASH_SOURCE\[0\]\})"\)/(class-)?common\.sh"' "$script" &&
            grep -E '(^|[^[:alnum:]_$-])python3([^[:alnum:]_.-]|$)' <<<"$code" | grep -vqE '\$\{?PYTHON3'; then
            faults+=("$name runs python3 but sources no common.sh")
        fi
        while IFS= read -r line; do
            faults+=("$name starts python3 by name: ${line#"${line%%[![:space:]]*}"}")
        done < <(grep -E '(\b(exec|env|xargs|nohup|timeout|setsid|nice|command)\b[^|;&()]*|-c +["'\''][^"'\'']*)[^[:alnum:]_$/-]python3([^[:alnum:]_.-]|$)' <<<"$code")
    done
    ((${#faults[@]} == 0)) || fail "$(printf '%s\n' "${faults[@]}")"
    ;;
*) fail "unknown case $1" ;;
esac
