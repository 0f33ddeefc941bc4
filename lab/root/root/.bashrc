# The lab's shell.
. /usr/local/lib/lab/contract.sh
PS1=$LAB_PROMPT
HISTFILE=/dev/null
