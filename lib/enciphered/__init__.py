"""enciphered: what the tools around tavrel and quorrin share: the table of
the programs, answers and how they are read, rosters and identities, the
answer key, the learners' checker, the packing, and the class build with its
grading and verification.

The programs themselves are C++ and share nothing of this; the tools here
build, check and grade them. Each module that is a command runs as
python3 -m enciphered.NAME."""
