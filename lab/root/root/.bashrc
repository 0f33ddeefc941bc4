# The lab's shell. After each command, the learner's work (the home
# folder but the handout's own files, and the shell's history) goes to the
# page's share, when it changed, for the page to keep across a reload.
. /usr/local/lib/lab/contract.sh
PS1=$LAB_PROMPT
HISTFILE=$HOME/.bash_history
lab_keep() {
    history -a
    # At the first prompt nothing has run yet: the work is as it came.
    [[ -n $lab_first ]] && { lab_first=; return; }
    local keep=$LAB_SHARE/$LAB_KEEP stamp=/run/lab-kept
    [[ -e $stamp && -z $(find "$HOME" -newer "$stamp" -print -quit 2>/dev/null) ]] && return
    : >"$stamp"
    tar -C "$HOME" -X "$LAB_SHARE/$LAB_HANDOUT_LIST" -cf "$keep/$LAB_KEPT.new" . 2>/dev/null &&
        mv "$keep/$LAB_KEPT.new" "$keep/$LAB_KEPT" && echo "$EPOCHREALTIME" >"$keep/$LAB_KEPT_SIGNAL"
}
lab_first=1
PROMPT_COMMAND=lab_keep
