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
    local keep=$LAB_SHARE/$LAB_KEEP stamp=/run/lab-kept since=/run/lab-since
    # Every program started here is time at every prompt (a tenth of a
    # second or so in the lab), so a new line of history, the usual
    # change, is seen by the shell itself; only without one does find look.
    # Where the page has no keeping (no word of one, or its word of none),
    # the home goes again. A history of the stamp's own time is new too:
    # the kernel's coarse clock, which files' times come from, may stand
    # still for seconds after a restore.
    if [[ -e $stamp && $stamp -nt $HISTFILE && -s $since ]]; then
        [[ -z $(find "$HOME" -newer "$stamp" -print -quit 2>/dev/null) ]] && return
    fi
    : >"$stamp"
    # The lab's own packer is a fraction of GNU tar's start. It sends whole
    # only what changed since the last keeping that the page said it has,
    # and tells the page its own start; a handout's file that the learner
    # changed is kept too (lab-keep holds each against the handout's
    # archive), and the next start puts it aside. What it cannot pack
    # exactly (a file of another owner, a time before 1970...), GNU tar
    # packs, whole, its start told a second early, for the clocks' grain,
    # leaving out the handout's files that lab-keep lists, those as they
    # came; lab-keep says why, and the learner hears it once. The page
    # reads the archive once told, and only then.
    /usr/local/lib/lab/lab-keep "$HOME" "$LAB_SHARE/$LAB_HANDOUT_LIST" "$keep/$LAB_KEPT" \
        "$LAB_SHARE/$LAB_HANDOUT" "$since" "$keep/$LAB_KEPT_SIGNAL" >/run/lab-keep-out 2>/run/lab-keep-why && return
    local status=$? began=$((${EPOCHREALTIME%%[.,]*} - 1)) leave=$LAB_SHARE/$LAB_HANDOUT_LIST why=
    ((status == 3)) && leave=/run/lab-keep-out
    IFS= read -r why </run/lab-keep-why
    if [[ -n $why && $why != "${lab_said-}" ]]; then
        lab_said=$why
        echo "lab: ${why#lab-keep: }: your work is kept all the same, by GNU tar, a little slower at each prompt"
    fi
    tar -C "$HOME" -X "$leave" -cf "$keep/$LAB_KEPT" . 2>/dev/null &&
        echo "$began" >"$keep/$LAB_KEPT_SIGNAL"
}
lab_first=1
# The page hears when a command starts, and when the shell is at its prompt
# again with the work kept: closing the page in between, the browser asks.
PS0='$(echo 2>/dev/null >"$LAB_SHARE/$LAB_RUNNING")'
PROMPT_COMMAND='lab_keep; echo 2>/dev/null >"$LAB_SHARE/$LAB_PROMPTED"'
