# shellcheck shell=bash
# The lab's start, in the console's first login shell (bash), before the
# learner's own files (~/.profile, ~/.bashrc) are read: the shell is
# already running when the machine's state is saved here, so that a
# learner's lab starts with it. From here on every program started is time
# that the learner waits for the prompt: the fewer, the sooner.
if [ ! -e /run/lab-started ]; then
    : >/run/lab-started
    . /usr/local/lib/lab/contract.sh
    echo "$LAB_SENTINEL"
    # The page's line, unseen: the terminal's columns and rows, and the
    # browser's clock (the state's stands where it was saved).
    read -rs cols rows now
    # The learner's own work as the page kept it (their files and shell
    # history); then, with the line, the handout's files over it, and the
    # warm-up: the emulator's code for gdb and the tools, made while the
    # learner reads (see lab-warm), whose commands come first. The page
    # lists the handout's files beside them, for the keeping to leave out.
    [ -f "$LAB_SHARE/$LAB_KEEP/$LAB_KEPT" ] && tar -C /root -xf "$LAB_SHARE/$LAB_KEEP/$LAB_KEPT" 2>/dev/null
    # A handout's file in the kept work is one the learner changed (a
    # patched program, an edited guide): it goes aside into ~/changed/,
    # said here, and the handout's own takes its place.
    while IFS= read -r member; do
        name=${member#./}
        [ -f "/root/$name" ] || [ -L "/root/$name" ] || continue
        case $name in */*) folder=/root/changed/${name%/*} ;; *) folder=/root/changed ;; esac
        # Moved, it is a file that the page keeps under another name: the
        # next keeping sends the whole home.
        aside=1
        if mkdir -p "$folder" && mv -f "/root/$name" "/root/changed/$name"; then
            echo "lab: you changed $name: the handout's own is back in its place, and yours is kept as ~/changed/$name"
        else
            echo "lab: you changed $name, and it could not be kept aside in ~/changed/: the handout's own takes its place"
        fi
    done <"$LAB_SHARE/$LAB_HANDOUT_LIST"
    unset member name folder
    /usr/local/lib/lab/lab-begin "${cols:-80}" "${rows:-24}" "${now:-0}" "$LAB_SHARE/$LAB_HANDOUT" /root \
        /usr/local/lib/lab/lab-warm
    unset cols rows now
    # The work as it stands now is what the page has (where it had any,
    # and nothing was put aside): the shell keeps what is newer, and the
    # keeping sends whole what changed since a second ago; else the first
    # keeping sends the whole home. Files' times come from the kernel's
    # coarse clock, which may stand still for seconds after a restore, at
    # or behind this shell's: a second early, what the learner changes
    # from now on is never before it.
    : >/run/lab-kept
    [ -f "$LAB_SHARE/$LAB_KEEP/$LAB_KEPT" ] && [ -z "${aside-}" ] && echo "$((EPOCHSECONDS - 1))" >/run/lab-since
    unset aside
fi
