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
    # The page asks for the whole home where it lacks a file that the last
    # keepings left out as unchanged.
    [[ -e $keep/$LAB_KEPT_WHOLE ]] && rm -f "$keep/$LAB_KEPT_WHOLE" "$stamp"
    # Every program started here is time at every prompt (a tenth of a
    # second or so in the lab), so a new line of history, the usual
    # change, is seen by the shell itself; only without one does find look.
    if [[ -e $stamp && ! $HISTFILE -nt $stamp ]]; then
        [[ -z $(find "$HOME" -newer "$stamp" -print -quit 2>/dev/null) ]] && return
    fi
    # The lab's own packer is a fraction of GNU tar's start; what it cannot
    # pack exactly (a hard link, a pipe, a long name...), GNU tar packs,
    # whole. lab-keep sends whole only what changed since the stamp, which
    # it moves once its archive is whole; a handout's file that the learner
    # changed is kept too (lab-keep holds each against the handout's
    # archive), and the next start puts it aside. The page reads the file
    # once told, and only then.
    { /usr/local/lib/lab/lab-keep "$HOME" "$LAB_SHARE/$LAB_HANDOUT_LIST" "$keep/$LAB_KEPT" \
        "$LAB_SHARE/$LAB_HANDOUT" "$stamp" 2>/dev/null ||
        { : >"$stamp.next" && tar -C "$HOME" -X "$LAB_SHARE/$LAB_HANDOUT_LIST" -cf "$keep/$LAB_KEPT" . 2>/dev/null &&
            mv -f "$stamp.next" "$stamp"; }; } &&
        echo "$EPOCHREALTIME" >"$keep/$LAB_KEPT_SIGNAL"
}
lab_first=1
PROMPT_COMMAND=lab_keep
