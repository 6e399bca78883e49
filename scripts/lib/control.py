#!/usr/bin/python3
"""Reads debian/control, debian/tests/control and source packages with python3-debian, for the
shell scripts of the steps.

  control.py build-depends [PROFILE...]
      debian/control's Build-Depends as a build with those profiles (and the tests) takes them,
      one package a line: the first of alternatives, as sbuild takes it; debhelper for
      debhelper-compat
  control.py packages
      the binary packages debian/control names, one a line
  control.py autopkgtest-results BUILT
      what autopkgtest must report for each test of debian/tests/control, "NAME PASS" or
      "NAME SKIP", given the file BUILT listing the packages this release's build made: a test is
      skipped when one of its Depends cannot be met because each of its alternatives is a package
      of ours that the release does not build
  control.py dsc-files DSC
      the files the source package DSC lists, one path a line, beside it
"""

import sys
from pathlib import Path

from debian import deb822

ROOT = Path(__file__).resolve().parents[2]


def paragraphs(path):
    with open(path, encoding="utf-8") as file:
        return list(deb822.Deb822.iter_paragraphs(file))


def relations(stanza, field):
    """A relationship field's entries, each a list of alternatives; a field may end in a comma."""
    text = " ".join(stanza.get(field, "").split()).strip(" ,")
    return deb822.PkgRelation.parse_relations(text) if text else []


def wanted(relation, profiles):
    """Whether a relation's build-profile formula holds for the profiles, nocheck absent: one of
    its <...> groups with every term true."""
    groups = relation.get("restrictions")
    if not groups:
        return True
    return any(all((term.profile in profiles) == term.enabled for term in group)
               for group in groups)


def build_depends(profiles):
    source = paragraphs(ROOT / "debian/control")[0]
    names = set()
    for field in ("Build-Depends", "Build-Depends-Arch", "Build-Depends-Indep"):
        for alternatives in relations(source, field):
            kept = [a for a in alternatives if wanted(a, profiles)]
            if kept:
                name = kept[0]["name"]
                names.add("debhelper" if name == "debhelper-compat" else name)
    return sorted(names)


def packages():
    return [p["Package"] for p in paragraphs(ROOT / "debian/control")[1:] if "Package" in p]


def autopkgtest_results(built_list):
    ours = set(packages())
    built = set(Path(built_list).read_text().split())
    results = []
    for stanza in paragraphs(ROOT / "debian/tests/control"):
        if "Tests" not in stanza:
            continue
        missing = [alternatives for alternatives in
                   relations(stanza, "Depends")
                   if all(a["name"] in ours and a["name"] not in built for a in alternatives)]
        for name in stanza["Tests"].replace(",", " ").split():
            results.append(f"{name} {'SKIP' if missing else 'PASS'}")
    return results


def dsc_files(dsc):
    with open(dsc, encoding="utf-8") as file:
        source = deb822.Dsc(file)
    return [str(Path(dsc).parent / entry["name"]) for entry in source["Files"]]


def main(argv):
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    command, arguments = argv[0], argv[1:]
    if command == "build-depends":
        lines = build_depends(set(arguments))
    elif command == "packages" and not arguments:
        lines = packages()
    elif command == "autopkgtest-results" and len(arguments) == 1:
        lines = autopkgtest_results(arguments[0])
    elif command == "dsc-files" and len(arguments) == 1:
        lines = dsc_files(arguments[0])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for line in lines:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
