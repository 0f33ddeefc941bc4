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
    /usr/local/lib/lab/lab-line "${cols:-80}" "${rows:-24}" "${now:-0}"
    unset cols rows now
    # The learner's own work as the page kept it (their files and shell
    # history), then the handout's files over it. The page lists the
    # handout's files beside them, for the keeping to leave out.
    [ -f "$LAB_SHARE/$LAB_KEEP/$LAB_KEPT" ] && tar -C /root -xf "$LAB_SHARE/$LAB_KEEP/$LAB_KEPT" 2>/dev/null
    tar -C /root -xf "$LAB_SHARE/$LAB_HANDOUT" 2>/dev/null
    # The work as it stands now is what the page has: the shell keeps it
    # again once something is newer.
    : >/run/lab-kept
    # The emulator's code for gdb and the tools, made while the learner
    # reads (see lab-warm); their commands come first.
    (nice -n 19 /usr/local/lib/lab/lab-warm </dev/null >/dev/null 2>&1 &)
fi
