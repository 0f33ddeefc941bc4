#!/bin/bash
# The checker typed into an interactive shell, as a learner types it: in
# tmux, with the shell's history expansion on, which replaces a "!!" inside
# double quotes. The guide's single quotes, and the answer typed at the
# checker's prompt, must both come out right.
#   interactive.sh HANDOUT SHELL        (answers: ANSWERS, or answers.sh)
cases='bash zsh'
. "$(dirname "$0")/common.sh"
# shellcheck source=../answers.sh
. "${ANSWERS:-$root/answers.sh}"
handout=$(realpath "$1") shell=$2
command -v tmux >/dev/null || fail "tmux not found (apt-get install tmux)"
command -v "$shell" >/dev/null || fail "$shell not found (apt-get install $shell)"
[[ $quorrin_text == *"'"* ]] && fail "the line holds a single quote; the guide's quoting cannot hold it"
# In a copy: the checker keeps the answers it judges beside it.
cp -r "$handout" "$work/handout" && handout=$work/handout || fail "cannot copy the handout"
socket=$(mktemp -u /tmp/interactive.XXXXXX)
trap 'tmux -S "$socket" kill-server 2>/dev/null; rm -rf "$socket" "$work"' EXIT

case $shell in
bash) start='bash --norc --noprofile -i' ;;
zsh)  start='zsh -f -i' ;;
*)    fail "no way to start $shell" ;;
esac
tmux -S "$socket" new-session -d -x 200 -y 50 -c "$handout" "env -i HOME=/tmp TERM=screen PATH=$PATH PS1='$ ' $start"
screen() { tmux -S "$socket" capture-pane -p -J; }
# Waits until the screen shows RE N times, up to 30 seconds on a loaded machine.
await() { # RE N
    local i
    for ((i = 0; i < 300; i++)); do
        (($(screen | grep -cE -- "$1") >= $2)) && return 0
        sleep 0.1
    done
    fail "$shell never showed '$1' $2 times; the screen:"$'\n'"$(screen)"
}
type() { tmux -S "$socket" send-keys -l -- "$1"; tmux -S "$socket" send-keys Enter; }

await '^\$ ' 1
type "./check quorrin '$quorrin_text'"
await '^right$' 1
type "./check tavrel"
await "^tavrel's answer: " 1
type "$tavrel_text"
await '^right$' 2
type 'echo "history expansion: !!"'
await '^history expansion: .*check tavrel' 1
# Ctrl-D at the checker's prompt: the verdict on a line of its own.
type "./check quorrin"
await "^quorrin's answer: " 1
tmux -S "$socket" send-keys C-d
await '^not the answer$' 1
exit 0
