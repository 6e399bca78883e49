#!/usr/bin/python3
"""Each folder includes only from the folders it stands on: the layout is the architecture, and
an #include across the line is how it would quietly stop being so. The folders and what each
stands on are read from the table in docs/layout.md, the one place they are written.

usage: check_layers.py SOURCE_DIR"""

import re
import sys
from pathlib import Path

# The tests also read the record's own header and the fuzzer's harness, as their row says.
UNCHECKED = {"tests"}
ROW = re.compile(r"^\| `([a-z/]+)/` \|[^|]*\|([^|]*)\|$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCES = (".h", ".c", ".cpp", ".hpp")


def stands_on(root):
    table = {}
    for line in (root / "docs" / "layout.md").read_text(encoding="utf-8").splitlines():
        row = ROW.match(line)
        if row and row.group(1) not in UNCHECKED:
            table[row.group(1)] = set(re.findall(r"`([a-z/]+)/`", row.group(2)))
    return table


def folder_of(path, layers):
    """The innermost folder of the table that holds path (module/memory/ before module/)."""
    parts = path.parts
    for depth in range(len(parts) - 1, 0, -1):
        folder = "/".join(parts[:depth])
        if folder in layers:
            return folder
    return parts[0]


def main(root):
    layers = stands_on(root)
    if not layers:
        print("docs/layout.md has no table of folders")
        return 1
    files = sorted({p for folder in layers for p in (root / folder).rglob("*") if p.suffix in SOURCES})
    # Build folders are left out: they hold whole Debian systems, some being made as this runs.
    tops = [t for t in root.iterdir() if t.is_dir() and t.name != "build" and t.name[0] != "."]
    every = [p for top in tops for p in top.rglob("*") if p.suffix in SOURCES]
    faults = []
    for source in files:
        folder = folder_of(source.relative_to(root), layers)
        for name in INCLUDE.findall(source.read_text(encoding="utf-8")):
            candidates = [source.parent / name, root / name]
            target = next((c.resolve() for c in candidates if c.is_file()), None)
            if target is None:
                # Found through a target's include folders: the one file whose path ends so.
                matches = [p for p in every if p.as_posix().endswith("/" + name)]
                if len(matches) != 1:
                    faults.append(f"{source.relative_to(root)}: cannot tell which file "
                                  f"\"{name}\" is ({len(matches)} candidates)")
                    continue
                target = matches[0].resolve()
            try:
                target_folder = folder_of(target.relative_to(root.resolve()), layers)
            except ValueError:
                faults.append(f"{source.relative_to(root)}: \"{name}\" is outside the project")
                continue
            if target_folder != folder and target_folder not in layers[folder]:
                faults.append(f"{source.relative_to(root)}: includes {name} from {target_folder}/, "
                              f"which {folder}/ does not stand on")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(Path(sys.argv[1])))
