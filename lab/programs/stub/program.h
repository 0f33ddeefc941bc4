// What the stub learns of the program that gdb means to run, for a "run"
// that names none (gdb names it only after "set remote exec-file").
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

// The program on gdb's command line WORDS (argv, argv[0] gdb itself): the
// first word that is neither an option nor an option's value, or the one
// after --args. "" for none.
std::string program_word(const std::vector<std::string> &words);

// The program that gdb (process GDB) was started with, as a path: its
// command line's program word, from gdb's folder (the one -cd named, once
// gdb went there).
std::string named_program(pid_t gdb);

// Of the files that gdb holds open (gdb 16 keeps its program open), the
// first that is a dynamically linked 32-bit x86 program, not a library.
std::string loaded_program(pid_t gdb);

// The program that gdb's "info inferiors" names for the current inferior,
// as the lab's gdbinit leaves it before each run in DIR/gdb-inferiors.GDB
// (gdb closes its files before a run, and names the program to the stub
// only after "set remote exec-file"); the file is removed once read. ""
// for none.
std::string told_program(const std::string &dir, pid_t gdb);

// The arguments as gdb sends them to a remote target, LINE split as gdb
// splits it (libiberty's buildargv: white space between words, quotes and
// backslashes taken out); and as gdb on Linux splits it for a program that
// it starts without a shell: at white space alone, quotes kept.
std::vector<std::string> remote_words(const std::string &line);
std::vector<std::string> unquoted_words(const std::string &line);

// The arguments of a run as typed (gdb sends them only split and
// unquoted), from what the lab's gdbinit leaves before a run without a
// shell in DIR/gdb-arguments.GDB: gdb's last command line ("show
// commands"; a terminal's only), then "show args". The first of them whose
// words are ARGS; "" for none. The file is removed once read.
std::string typed_arguments(const std::string &dir, pid_t gdb, const std::vector<std::string> &args);
// The arguments in "show commands"'s last LINE (after the command's own
// word) and in "show args"'s LINE; "" where LINE is not one.
std::string history_arguments(const std::string &line);
std::string shown_arguments(const std::string &line);

// The executable of the current inferior ('*') in "info inferiors" output.
std::string inferiors_program(const std::string &listing);
