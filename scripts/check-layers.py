#!/usr/bin/env python3
"""Fails when a folder of the code includes a folder that is not below it.

The layers, top to bottom. A folder may include the folders of the rows below its own, never
one of its own row or above: so no two folders include each other. A folder is a directory
with a CMakeLists.txt under src/, or ui/; an include names the folder whose path is its
longest matching prefix ("platform/display/direct_rendering.hpp" is platform/display).
"""

import pathlib
import re
import sys

LAYERS = [
    ["main"],
    ["ui"],
    ["browser_integration", "update_checker"],
    ["daemon"],
    ["downloader"],
    ["http", "messages"],
    ["config", "download_store"],
    ["resume"],
    ["url"],
    ["runtime"],
    ["platform/display", "platform"],
    ["common"],
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h"}


def folders_of(root):
    found = {}
    src = root / "src"
    for cmake in src.rglob("CMakeLists.txt"):
        if cmake.parent != src:
            found[cmake.parent.relative_to(src).as_posix()] = cmake.parent
    found["ui"] = root / "ui"
    return found


def owner(include, names):
    parts = include.split("/")
    for length in range(len(parts) - 1, 0, -1):
        candidate = "/".join(parts[:length])
        if candidate in names:
            return candidate
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    row_of = {name: row for row, names in enumerate(LAYERS) for name in names}
    folders = folders_of(root)
    faults = []
    for name in sorted(set(folders) - set(row_of)):
        faults.append(f"{name}: a folder that no layer names; add it to LAYERS in {__file__}")
    for name, path in sorted(folders.items()):
        if name not in row_of:
            continue
        for source in sorted(path.iterdir()):
            if source.suffix not in SOURCE_SUFFIXES:
                continue
            for include in INCLUDE.findall(source.read_text(encoding="utf-8")):
                target = owner(include, folders)
                if target is None or target == name or target not in row_of:
                    continue
                if row_of[target] <= row_of[name]:
                    where = "beside" if row_of[target] == row_of[name] else "above"
                    faults.append(f"{source.relative_to(root)}: includes \"{include}\", "
                                  f"a folder {where} {name}")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"{len(faults)} include(s) break the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
