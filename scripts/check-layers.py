#!/usr/bin/env python3
"""Fails when a folder of src/ includes a header of a folder above it.

The layers, bottom up (docs/architecture.md draws them). Folders on one
line are siblings: neither may include the other.
"""
import pathlib
import re
import sys

LAYERS = [
    ["core"],
    ["output"],
    ["driver"],
    ["platform", "digi"],
    ["station", "beacon", "serial"],
    ["message"],
    ["sensor", "sat"],
    ["status"],
    ["config"],
    ["app"],
]

RANK = {folder: rank for rank, row in enumerate(LAYERS) for folder in row}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.M)


def main(src: pathlib.Path) -> int:
    faults = []
    for path in sorted(src.glob("*/*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        folder = path.parent.name
        if folder not in RANK:
            faults.append(f"{path}: folder {folder} has no layer")
            continue
        for used in INCLUDE.findall(path.read_text(errors="replace")):
            if used == folder:
                continue
            if used not in RANK:
                faults.append(f"{path}: includes {used}/, which has no layer")
            elif RANK[used] >= RANK[folder]:
                faults.append(f"{path}: {folder}/ includes {used}/, which is not below it")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    sys.exit(main(root))
