"""deps: the package's own source files that a module runs with: its own,
the package's __init__.py, and every module of the package that it
imports, and they in turn, wherever in the file the import stands. The
build asks it for the dependencies of each step that runs a tool, so that
an edit of any module the tool imports makes the step run again.

    python3 -m enciphered.deps MODULE...

prints their paths, one a line, sorted; MODULE is a module of the package
(encipher, or enciphered.encipher)."""
import argparse
import ast
import os
import sys

PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.basename(PACKAGE_DIR)


class NoModule(Exception):
    pass


def source_of(name):
    """The file of the package's module NAME (a name within the package),
    or None where the package has no such module."""
    path = os.path.join(PACKAGE_DIR, *name.split(".")) + ".py"
    return path if os.path.isfile(path) else None


def imported(path, name):
    """The names, within the package, of the modules that the module NAME
    (its file PATH) imports; a name from the package that is no module of
    it (from .programs import NAMES) is its module's."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    parts = name.split(".")
    found = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                if alias.name.split(".")[0] == PACKAGE and "." in alias.name:
                    found.add(alias.name.split(".", 1)[1])
        elif isinstance(node, ast.ImportFrom):
            if node.level:
                # from . or from .x: relative to the module's own package
                base = parts[:len(parts) - node.level]
                within = base + (node.module.split(".") if node.module else [])
            elif node.module and node.module.split(".")[0] == PACKAGE:
                within = node.module.split(".")[1:]
            else:
                continue
            if within:
                found.add(".".join(within))
            for alias in node.names:
                submodule = ".".join(within + [alias.name])
                if source_of(submodule):
                    found.add(submodule)
    return {module for module in found if source_of(module)}


def depends(modules):
    """The files that MODULES run with, sorted."""
    files = {os.path.join(PACKAGE_DIR, "__init__.py")}
    seen = set()
    waiting = []
    for module in modules:
        name = module[len(PACKAGE) + 1:] if module.startswith(PACKAGE + ".") else module
        if not source_of(name):
            raise NoModule(f"deps: {module} is no module of {PACKAGE}")
        waiting.append(name)
    while waiting:
        name = waiting.pop()
        if name in seen:
            continue
        seen.add(name)
        path = source_of(name)
        files.add(path)
        waiting.extend(imported(path, name) - seen)
    return sorted(files)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="deps", description="The package's files that a module runs with.")
    parser.add_argument("modules", nargs="+", metavar="MODULE")
    args = parser.parse_args(argv)
    try:
        files = depends(args.modules)
    except NoModule as error:
        print(error, file=sys.stderr)
        return 2
    print("\n".join(files))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
