"""The instructor's commands, one entry point:

    python3 -m enciphered TOOL [ARGUMENTS...]

runs TOOL's module as python3 -m enciphered.MODULE would, its own start
and ending included (its signals, its status): seed, class (the
classbuild module), grade and verify. ./exercise runs them so, under the
interpreter of its one rule."""
import argparse
import runpy
import sys

TOOLS = {"seed": "seed", "class": "classbuild", "grade": "grade", "verify": "verify"}


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m enciphered", description="The instructor's commands.")
    parser.add_argument("tool", choices=TOOLS, help="the command, which takes the arguments after it")
    argv = sys.argv[1:] if argv is None else argv
    # the tool's arguments are its own, as given, never this parser's
    args = parser.parse_args(argv[:1])
    sys.argv = [sys.argv[0]] + argv[1:]  # run_module puts the module's file first
    runpy.run_module(f"{__package__}.{TOOLS[args.tool]}", run_name="__main__", alter_sys=True)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
