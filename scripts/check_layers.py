#!/usr/bin/env python3
"""Checks that every #include under src/ follows the link graph.

Each folder of src/ with a CMakeLists.txt that calls brenvik_module() is one
library; a folder without one belongs to the nearest enclosing module (as
src/sql/executor/planning belongs to the executor). A file of module M may
include headers of M itself and of the modules M links, directly or through
them; any other project header is a wrong-way include, a module reaching up
to one that calls it. Also refused: a module that links itself back through
its DEPS (a cycle).

Usage: scripts/check_layers.py [repository root]. Prints each fault and exits
1 when there is one, 0 otherwise.
"""

import pathlib
import re
import sys

MODULE = re.compile(r"brenvik_module\(\s*(\w+)(.*?)\)\s*$", re.S | re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_modules(src):
    """{folder relative to src: (name, [deps that are brenvik modules])}"""
    modules = {}
    for lists in sorted(src.rglob("CMakeLists.txt")):
        if lists.parent == src:
            continue
        text = re.sub(r"#.*", "", lists.read_text())
        m = MODULE.search(text)
        if not m:
            continue
        body = m.group(2)
        deps = []
        if "DEPS" in body:
            deps = [d[len("brenvik_"):] for d in body.split("DEPS", 1)[1].split()
                    if d.startswith("brenvik_")]
        modules[lists.parent.relative_to(src).as_posix()] = (m.group(1), deps)
    return modules


def owner(path, folders):
    """The module folder that holds `path` (relative to src), or None."""
    best = None
    for folder in folders:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    src = root / "src"
    modules = read_modules(src)
    by_name = {name: folder for folder, (name, _) in modules.items()}
    faults = []

    closure = {}
    for name in by_name:
        seen, todo = set(), list(modules[by_name[name]][1])
        while todo:
            dep = todo.pop()
            if dep in seen or dep not in by_name:
                continue
            seen.add(dep)
            todo.extend(modules[by_name[dep]][1])
        if name in seen:
            faults.append(f"brenvik_{name} links itself back through its DEPS")
        closure[name] = seen

    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        rel = path.relative_to(src).as_posix()
        here = owner(rel, modules)
        if here is None:
            continue  # main.cpp links every library
        name = modules[here][0]
        for header in INCLUDE.findall(path.read_text(errors="replace")):
            there = owner(header, modules)
            if there is None or there == here:
                continue
            other = modules[there][0]
            if other not in closure[name]:
                faults.append(f"src/{rel}: includes {header} of brenvik_{other}, "
                              f"which brenvik_{name} does not link")

    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
