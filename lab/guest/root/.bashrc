# The lab's shell.
PS1='\u@lab:\w\$ '
HISTFILE=/dev/null
