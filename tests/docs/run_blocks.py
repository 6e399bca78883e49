#!/usr/bin/python3
"""Runs the command blocks of the project's pages as a reader would, and checks the rest.

Every ```sh block carries a marker on the line before its fence:
  <!-- run -->                  run here, from the checkout's top folder
  <!-- run: seeded TREE TEST -->
                                run here too: a block that runs the whole CTest suite of
                                build/TREE, which a step before this one ran on the same tree. When
                                that tree's last CTest run was its whole suite, passed, and nothing
                                has been built since (--seeded TREE says why not), CTest runs TEST
                                alone (ZN_TESTS, which the test presets read), so that the block
                                proves only that it runs; else the whole suite
  <!-- run: debian12 -->        run in a throwaway Debian system (also debian13, forky), in a copy of
                                the checkout at /root/znwbmp
  <!-- no-run: REASON -->       listed, not run
A block of any language may carry <!-- excerpt: PATH -->: its lines are PATH's, in order and
consecutive, a line of only "..." (or "// ...", "/* ... */", "# ...") standing for any number.
Relative links must name files that exist.

A page's blocks of one kind run in order in one bash shell (set -euo pipefail), so that a cd or a
variable carries on; README.md runs first when named, as a reader starts there.

usage: run_blocks.py [--list | --check] PAGE... | --seeded TREE
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path

# The checkout is the folder the runner is started in, so that one copy serves any worktree.
ROOT = Path.cwd()
COMMAND_LANGUAGES = {"sh", "bash", "shell", "console"}
SYSTEMS = {"debian12": "12", "debian13": "13", "forky": "forky"}
SYSTEM_CHECKOUT = "/root/znwbmp"
PAGE_TIMEOUT = 40 * 60
GAP_LINES = {"...", "// ...", "/* ... */", "# ..."}
MARKER = re.compile(r"^\s*<!--\s*(run|run:\s*seeded\s+(\S+\s+\S+)|run:\s*(\S+)|no-run:\s*(.+?)|"
                    r"excerpt:\s*(\S+))\s*-->\s*$")
FENCE = re.compile(r"^(\s*)(```+|~~~+)\s*([^\s`]*)")
LINK = re.compile(r"\]\(([^)\s]+)\)")


@dataclass
class Block:
    page: str
    line: int  # of the opening fence, from 1
    language: str
    text: str
    kind: str  # run, seeded, system, no-run, excerpt, none
    argument: str = ""  # the tree and test, the system's label, the reason, the excerpt's path

    @property
    def where(self):
        return f"{self.page}:{self.line}"


def parse(page, errors):
    lines = (ROOT / page).read_text(encoding="utf-8").splitlines()
    blocks = []
    i = 0
    while i < len(lines):
        fence = FENCE.match(lines[i])
        if not fence:
            marker = MARKER.match(lines[i])
            if marker and not (i + 1 < len(lines) and FENCE.match(lines[i + 1])):
                errors.append(f"{page}:{i + 1}: a marker not followed by a fenced block")
            i += 1
            continue
        indent, ticks, language = fence.groups()
        start = i
        body = []
        i += 1
        while i < len(lines) and not lines[i].strip().startswith(ticks[0] * len(ticks)):
            line = lines[i]
            body.append(line[len(indent):] if line.startswith(indent) else line.lstrip())
            i += 1
        if i == len(lines):
            errors.append(f"{page}:{start + 1}: a fenced block that never ends")
        i += 1
        kind, argument = "none", ""
        marker = MARKER.match(lines[start - 1]) if start > 0 else None
        if marker:
            _, seeded, label, reason, path = marker.groups()
            if seeded:
                kind, argument = "seeded", seeded
            elif path:
                kind, argument = "excerpt", path
            elif reason:
                kind, argument = "no-run", reason.strip()
            elif label:
                if label not in SYSTEMS:
                    errors.append(f"{page}:{start}: no system {label!r} ({', '.join(SYSTEMS)})")
                kind, argument = "system", label
            else:
                kind = "run"
        block = Block(page, start + 1, language.lower(), "\n".join(body) + "\n", kind, argument)
        if block.language in COMMAND_LANGUAGES and kind == "none":
            errors.append(f"{block.where}: a command block without run, run: SYSTEM or no-run")
        if kind in ("run", "seeded", "system") and block.language not in COMMAND_LANGUAGES:
            errors.append(f"{block.where}: only sh blocks are run (this one is {language or 'plain'})")
        blocks.append(block)
    for number, line in enumerate(lines, 1):
        for target in LINK.findall(line):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target) or target.startswith("#"):
                continue
            path = target.split("#", 1)[0]
            if not ((ROOT / page).parent / path).exists():
                errors.append(f"{page}:{number}: the link names {path}, which does not exist")
    return blocks


def check_excerpt(block, errors):
    source = ROOT / block.argument
    if not source.is_file():
        errors.append(f"{block.where}: the excerpt's file {block.argument} does not exist")
        return
    file_lines = [line.rstrip() for line in source.read_text(encoding="utf-8").splitlines()]
    chunks = [[]]
    for line in block.text.splitlines():
        if line.strip() in GAP_LINES:
            chunks.append([])
        else:
            chunks[-1].append(line.rstrip())
    position = 0
    for chunk in (c for c in chunks if c):
        found = next((at for at in range(position, len(file_lines) - len(chunk) + 1)
                      if file_lines[at:at + len(chunk)] == chunk), None)
        if found is None:
            errors.append(f"{block.where}: not in {block.argument} as shown (from its line "
                          f"{position + 1}): {chunk[0].strip()!r}")
            return
        position = found + len(chunk)


def script_for(blocks, state, top):
    parts = ["set -euo pipefail", f"cd {shlex.quote(top)}"]
    for block in blocks:
        parts.append(f"printf '%s %s\\n' \"$EPOCHREALTIME\" {shlex.quote(block.where)} >> "
                     f"{shlex.quote(state)}")
        if block.kind == "seeded":
            # Decided when the block comes, in the checkout's top folder, on the tree as it is.
            tree, test = block.argument.split()
            check = " ".join(shlex.quote(word) for word in
                             ["/usr/bin/python3", str(Path(__file__).resolve()), "--seeded", tree])
            parts.append(f"if (cd {shlex.quote(top)} && {check}); then "
                         f"export ZN_TESTS={shlex.quote('^' + re.escape(test) + '$')}; "
                         f"printf 'seeded %s\\n' {shlex.quote(block.where)} >> {shlex.quote(state)}; fi")
            parts.append(block.text)
            parts.append("unset ZN_TESTS")
            continue
        parts.append(block.text)
    parts.append(f"printf '%s end\\n' \"$EPOCHREALTIME\" >> {shlex.quote(state)}")
    return "\n".join(parts) + "\n"


def run_script(command, state_path, log_path, errors):
    """Runs the page's script, then times each block by the marks it left and names the one that
    failed. Answers the lines to print and the seconds it took."""
    started = time.monotonic()
    with open(log_path, "wb") as log:
        try:
            result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT, timeout=PAGE_TIMEOUT, cwd=ROOT)
            code = result.returncode
        except subprocess.TimeoutExpired:
            code = None
    marks = []
    seeded = set()
    if os.path.exists(state_path):
        for line in Path(state_path).read_text().splitlines():
            stamp, _, where = line.partition(" ")
            if stamp == "seeded":
                seeded.add(where)
            else:
                marks.append((float(stamp), where))
    report = [f"  ok {where} ({following - stamp:.1f} s"
              f"{', seeded: one test of the suite' if where in seeded else ''})"
              for (stamp, where), (following, _) in zip(marks, marks[1:])]
    if code != 0:
        last = marks[-1][1] if marks else "(before the first block)"
        if last == "end":
            last = f"after the last block, exit {code}"
        how = f"ran past {PAGE_TIMEOUT} s" if code is None else f"exit {code}"
        output = Path(log_path).read_text(errors="replace").splitlines()
        report.append(f"FAILED {last} ({how}); the end of its output:")
        report.extend("    " + line for line in output[-40:])
        errors.append(f"{last}: failed ({how}); the whole output is in {log_path}")
    return report, time.monotonic() - started


def run_here(page, blocks, work, errors):
    state = os.path.join(work, f"{slug(page)}.marks")
    script = os.path.join(work, f"{slug(page)}.sh")
    Path(script).write_text(script_for(blocks, state, str(ROOT)))
    # What the blocks make with mktemp stays with the logs, and goes at the next run.
    temporary = os.path.join(work, f"{slug(page)}.tmp")
    os.makedirs(temporary)
    return run_script(["env", f"TMPDIR={temporary}", "bash", script], state,
                      os.path.join(work, f"{slug(page)}.log"), errors)


def run_in_system(page, label, blocks, work, errors):
    name = f"doc-{slug(page)}-{label}"
    release = SYSTEMS[label]
    state = f"{SYSTEM_CHECKOUT}/.doc-marks"
    script = script_for(blocks, state, SYSTEM_CHECKOUT)
    host_state = os.path.join(work, f"{name}.marks")
    # The system is made afresh, the checkout copied in, the script run as root inside; the marks
    # are copied out and the system removed, whatever the script did.
    driver = f"""
set -uo pipefail
export ZN_ROOT={shlex.quote(str(ROOT))}
source scripts/lib/system.sh
root=$(zn_fresh_system {name} {release}) || exit 1
trap 'cp "$root{state}" {shlex.quote(host_state)} 2> /dev/null; rm -rf "$root"' EXIT
zn_copy_checkout "$root{SYSTEM_CHECKOUT}"
# A machine just installed has its package lists; the image has none.
zn_run "$root" apt-get -q update > /dev/null || exit 1
cat > "$root/root/.doc-blocks.sh" <<'ZN_DOC_BLOCKS'
{script}ZN_DOC_BLOCKS
# A package build there leaves out the tests (nocheck), which 90-packages.sh has run in the same
# build of the same tree: the block proves that the build works as written.
zn_run "$root" env DEB_BUILD_OPTIONS=nocheck bash /root/.doc-blocks.sh
"""
    return run_script(["bash", "-c", driver], host_state, os.path.join(work, f"{name}.log"),
                      errors)


def slug(page):
    return re.sub(r"[^A-Za-z0-9]+", "-", page).strip("-").lower()


def seeded(tree):
    """Whether build/TREE's last CTest run (CTest's own log of it) was the tree's whole suite and
    passed, and neither the checkout's files nor, once built, the tree's outputs have changed
    since: then a step before has proved what the suite proves, on the tree as it is. Says why
    not on standard error."""
    build = ROOT / "build" / tree
    log = build / "Testing" / "Temporary" / "LastTest.log"

    def no(why):
        print(f"run_blocks: build/{tree} is not seeded: {why}; the whole suite runs",
              file=sys.stderr)
        return False

    if not log.is_file():
        return no("no CTest run there")
    tested = log.stat().st_mtime
    text = log.read_text(errors="replace")
    if "\nEnd testing: " not in text:
        return no("its last CTest run did not end")
    # Each test's last result: a test repeated until it passes logs each attempt.
    results, total, current = {}, None, None
    for line in text.splitlines():
        started = re.match(r"^\d+/(\d+) Test: (.+)$", line)
        if started:
            total, current = int(started.group(1)), started.group(2)
        elif current and line in ("Test Passed.", "Test Failed."):
            results[current] = line
    failed = sorted(name for name, result in results.items() if result != "Test Passed.")
    if failed:
        return no(f"its last CTest run failed {', '.join(failed)}")
    # Listing the tests writes a log of its own over CTest's: the run's log is put back.
    saved = log.read_bytes()
    try:
        listed = subprocess.run(["ctest", "--test-dir", str(build), "-N"], capture_output=True,
                                text=True)
    finally:
        log.write_bytes(saved)
        os.utime(log, (tested, tested))
    suite = re.search(r"^Total Tests: (\d+)$", listed.stdout, re.MULTILINE)
    if not suite or len(results) != int(suite.group(1)) or total != len(results):
        return no(f"its last CTest run ran {len(results)} tests, not the whole suite "
                  f"({suite.group(1) if suite else '?'})")
    listing = subprocess.run(["git", "ls-files", "-z", "--cached", "--others",
                              "--exclude-standard"], cwd=ROOT, capture_output=True)
    if listing.returncode != 0:
        return no("the checkout's files cannot be listed (git ls-files)")
    files = listing.stdout.decode().split("\0")
    changed = [name for name in files if name and (ROOT / name).exists()
               and (ROOT / name).stat().st_mtime > tested]
    if changed:
        return no(f"{changed[0]} changed after its last CTest run")
    # Built first, as the block's own build would: what that build changes (the commit's stamp)
    # the last CTest run has not seen.
    built = subprocess.run(["cmake", "--build", str(build)], stdout=sys.stderr, stderr=sys.stderr)
    if built.returncode != 0:
        return no("it does not build")
    # Every file the build makes (compiled, linked, copied or generated), as ninja lists them.
    targets = subprocess.run(["ninja", "-C", str(build), "-t", "targets", "all"],
                             capture_output=True, text=True, check=True).stdout
    for line in targets.splitlines():
        output, _, rule = line.rpartition(": ")
        path = build / output
        if (rule not in ("phony", "CLEAN", "HELP", "RERUN_CMAKE", "VERIFY_GLOBS")
                and path.is_file() and path.stat().st_mtime > tested):
            return no(f"{output} was built after its last CTest run")
    print(f"run_blocks: build/{tree}'s last CTest run passed its {len(results)} tests, and nothing "
          f"has changed since", file=sys.stderr)
    return True


def main(argv):
    sys.stdout.reconfigure(line_buffering=True)
    if len(argv) == 2 and argv[0] == "--seeded":
        return 0 if seeded(argv[1]) else 1
    mode = "run"
    if argv and argv[0] in ("--list", "--check"):
        mode = argv.pop(0)[2:]
    if not argv:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    pages = list(dict.fromkeys(os.path.relpath(Path(p).resolve(), ROOT) for p in argv))
    pages.sort(key=lambda page: page != "README.md")
    errors = []
    blocks_of = {page: parse(page, errors) for page in pages}
    for block in (b for blocks in blocks_of.values() for b in blocks if b.kind == "excerpt"):
        check_excerpt(block, errors)
    if mode == "list":
        for block in (b for blocks in blocks_of.values() for b in blocks):
            if block.kind != "none":
                print(f"{block.where}\t{block.kind}\t{block.argument}")
    if mode == "run" and not errors:
        work = str(ROOT / "build" / "docs")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        systems = [(page, label, [b for b in blocks if b.kind == "system" and b.argument == label])
                   for page, blocks in blocks_of.items()
                   for label in sorted({b.argument for b in blocks if b.kind == "system"})]
        # The systems' pages run beside the machine's, two at a time: much of a system's time is
        # apt fetching and unpacking. Each release's image is made first, once, all at once
        # (each of them apt and dpkg, one core at most).
        labels = sorted({label for _, label, _ in systems})
        images = [subprocess.Popen(["bash", "-c", f"source scripts/lib/system.sh && zn_image "
                                    f"{SYSTEMS[label]} > /dev/null"], cwd=ROOT,
                                   env=dict(os.environ, ZN_ROOT=str(ROOT))) for label in labels]
        failed = [label for label, image in zip(labels, images) if image.wait() != 0]
        if failed:
            print(f"error: no image could be made for {', '.join(failed)}", file=sys.stderr)
            return 1
        with ThreadPoolExecutor(max_workers=2) as pool:
            running = [(page, label, len(inside),
                        pool.submit(run_in_system, page, label, inside, work, errors))
                       for page, label, inside in systems]
            for page, blocks in blocks_of.items():
                here = [b for b in blocks if b.kind in ("run", "seeded")]
                if here:
                    report, seconds = run_here(page, here, work, errors)
                    print(f"{page}: {len(here)} blocks here, {seconds:.0f} s", *report, sep="\n")
            for page, label, count, future in running:
                report, seconds = future.result()
                print(f"{page}: {count} blocks in a fresh {label} system, {seconds:.0f} s",
                      *report, sep="\n")
        print(f"logs: {work}")
    not_run = [b for blocks in blocks_of.values() for b in blocks if b.kind == "no-run"]
    if not_run and mode != "list":
        print("not run:")
        for block in not_run:
            print(f"  {block.where}: {block.argument}")
    for error in errors:
        print(f"error: {error}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
