"""What convert writes, and where: exactly the file named, whole, never the input, never over a
link or a device, with the permissions the file had or a new file gets; with descriptors closed,
signals ignored, no /proc and names as long as the system allows."""

import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

from conftest import SANITIZE, ZNHOST, make_test_wbmp, needs_sandbox, no_temporaries, on_terminal, \
    proc_free_runs, run, sh, without_proc, znhost

LONG_NAME = "n" * 251 + ".png"


@pytest.fixture(scope="module", autouse=True)
def files(folder):
    needs_sandbox()
    umask = os.umask(0o022)
    make_test_wbmp(31, 7, "ok.wbmp")
    Path("cut.wbmp").write_bytes(Path("ok.wbmp").read_bytes()[:10])
    assert znhost("convert", "ok.wbmp", "ref.png").code == 0
    assert znhost("convert", "ok.wbmp", "ref.pbm").code == 0
    yield
    os.umask(umask)


def ref(extension="png"):
    return Path(f"ref.{extension}").read_bytes()


def same(path, extension="png"):
    return Path(path).read_bytes() == ref(extension)


def mode(path):
    return oct(os.stat(path).st_mode & 0o7777)[2:]


def wait_until_open(pid, path, descriptor=None):
    """Until the process holds path open (a FIFO it waits on), on descriptor if given; at most
    10 s."""
    target = os.path.abspath(path)
    for _ in range(100):
        try:
            for fd in [descriptor] if descriptor is not None else os.listdir(f"/proc/{pid}/fd"):
                try:
                    if os.readlink(f"/proc/{pid}/fd/{fd}") == target:
                        return True
                except OSError:
                    pass
        except OSError:
            pass
        time.sleep(0.1)
    return False


# The output is the input, however it is named; in a folder conversion that file fails alone.
@pytest.mark.parametrize("output", ["v.wbmp", "./v.wbmp", "absolute", "link.wbmp", "hard.wbmp"])
def test_output_is_the_input(folder, output):
    if not Path("v.wbmp").exists():
        shutil.copy("ok.wbmp", "v.wbmp")
        os.symlink("v.wbmp", "link.wbmp")
        os.link("v.wbmp", "hard.wbmp")
    if output == "absolute":
        output = f"{folder}/v.wbmp"
    got = znhost("convert", "--format", "png", "v.wbmp", output)
    assert (got.code, got.err) == (1, f"znhost: {output}: the output is the input file\n")
    assert Path("v.wbmp").read_bytes() == Path("ok.wbmp").read_bytes()


def test_standard_input_is_the_output():
    shutil.copy("ok.wbmp", "w.wbmp")
    with open("w.wbmp", "rb") as source:
        got = znhost("convert", "--format", "pbm", "-", "w.wbmp", stdin=source)
    assert (got.code, got.err) == (1, "znhost: w.wbmp: the output is the input file\n")
    assert Path("w.wbmp").read_bytes() == Path("ok.wbmp").read_bytes(), "the input was written over"


def test_input_as_an_output_in_a_folder_conversion():
    Path("d").mkdir()
    shutil.copy("ok.wbmp", "d/x.pbm")
    shutil.copy("ok.wbmp", "d/y.wbmp")
    got = znhost("convert", "-o", "d", "--format", "pbm", "d/x.pbm", "d/y.wbmp")
    assert (got.code, got.err) == (1, "znhost: d/x.pbm: the output is the input file\n")
    assert got.out.startswith("convert: 1 converted, 1 failed")
    assert Path("d/x.pbm").read_bytes() == Path("ok.wbmp").read_bytes(), "the input was written over"
    assert same("d/y.pbm", "pbm"), "the other file was not converted"


# A name of the tool's own descriptor is written on it, the link left alone: here a link of our
# own, and /dev/stdout itself in a /dev of its own (on the machine's, the old fault replaced it).
def test_link_to_own_standard_output():
    os.symlink("/proc/self/fd/1", "to-stdout")
    got = znhost("convert", "--format", "png", "ok.wbmp", "to-stdout")
    assert got.code == 0, got
    assert os.readlink("to-stdout") == "/proc/self/fd/1", "the link was replaced"
    assert got.stdout == ref(), "the image did not reach standard output"
    assert no_temporaries() == []


def test_dev_stdout_in_a_dev_of_its_own(folder):
    got = run(["bwrap", "--bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--chdir", folder,
               "--", "sh", "-c", '"$1" convert --format pbm ok.wbmp /dev/stdout > dev-stdout.pbm '
               '&& ls -l /dev/stdout', "sh", ZNHOST])
    assert got.code == 0, got
    assert got.out.rstrip("\n").endswith("-> /proc/self/fd/1"), f"/dev/stdout was replaced: {got.out}"
    assert same("dev-stdout.pbm", "pbm"), "the image did not reach standard output"
    assert no_temporaries() == []


# A link to a regular file replaces that file and stays a link; a link to nothing is refused.
def test_link_to_a_file():
    Path("sub").mkdir()
    Path("sub/target.png").write_text("old\n")
    os.symlink("sub/target.png", "link.png")
    assert znhost("convert", "ok.wbmp", "link.png").code == 0
    assert os.path.islink("link.png") and os.readlink("link.png") == "sub/target.png"
    assert same("sub/target.png"), "the file the link points to was not replaced"
    assert no_temporaries() == []


def test_dangling_link():
    os.symlink("nowhere.png", "dangling.png")
    got = znhost("convert", "ok.wbmp", "dangling.png")
    assert (got.code, got.err) == (1, "znhost: dangling.png: cannot write: a dangling symbolic link\n")
    assert not Path("nowhere.png").exists() and os.path.islink("dangling.png"), "a file was made"


# A FIFO is written in place and stays a FIFO.
def test_fifo_written_in_place():
    os.mkfifo("out.fifo")
    reader = subprocess.Popen(["sh", "-c", "cat out.fifo > from-fifo.pbm"])
    got = znhost("convert", "--format", "pbm", "ok.wbmp", "out.fifo", timeout=30)
    reader.wait(timeout=30)
    assert got.code == 0, got
    assert Path("out.fifo").is_fifo(), "the FIFO was replaced"
    assert same("from-fifo.pbm", "pbm"), "the FIFO did not get the image"
    assert no_temporaries() == []


# Closed standard descriptors: no file the tool opens takes their numbers (each is held by a
# descriptor nothing can be read or written through).
def test_closed_descriptors_held():
    os.mkfifo("in.fifo")
    tool = subprocess.Popen(["sh", "-c", 'exec "$1" info in.fifo <&- >&- 2>&-', "sh", ZNHOST])
    try:
        assert wait_until_open(tool.pid, "in.fifo"), "info never opened the FIFO"
        held = {fd: os.readlink(f"/proc/{tool.pid}/fd/{fd}") for fd in (0, 1, 2)}
        assert held == {0: "/", 1: "/", 2: "/"}
    finally:
        sh("timeout 10 sh -c 'cat ok.wbmp > in.fifo'")
        tool.wait(timeout=30)  # its line went to a closed standard output
        os.unlink("in.fifo")


# "-" naming a closed standard output is an error; so is /dev/stdout closed (in a /dev of its own:
# the old fault took the input's descriptor for standard output's), and info's line.
def test_closed_standard_output(folder):
    got = sh('exec "$1" convert --format pbm ok.wbmp - >&-', ZNHOST)
    assert (got.code, got.err) == (1, "znhost: standard output is closed\n")
    got = sh('exec bwrap --bind / / --dev /dev --proc /proc --chdir "$2" -- '
             '"$1" convert --format pbm ok.wbmp /dev/stdout >&-', ZNHOST, folder)
    assert (got.code, got.err) == (1, "znhost: /dev/stdout: cannot write: standard output is closed\n")
    got = sh('exec "$1" info ok.wbmp >&-', ZNHOST)
    assert got.code != 0, "info to a closed standard output succeeded"
    assert got.err == "znhost: standard output: cannot write: Bad file descriptor\n"


# Permissions: a new file gets what the umask gives, by the system alone (the umask is never
# changed, so no worker can create a file meanwhile with none).
def test_umask_never_changed_while_workers_run():
    Path("many").mkdir()
    for i in range(1, 9):
        shutil.copy("ok.wbmp", f"many/{i}.wbmp")
        Path(f"many/{i}.png").write_text("old\n")
    # (LeakSanitizer cannot run under strace.)
    options = os.environ.get("ASAN_OPTIONS")
    got = run(["strace", "-f", "-qq", "-e", "trace=umask,clone,clone3", "-o", "strace.txt",
               ZNHOST, "convert", "-o", "many", "-j", "4",
               *sorted(str(p) for p in Path("many").glob("*.wbmp"))],
              env={"ASAN_OPTIONS": f"{options}:detect_leaks=0" if options else "detect_leaks=0"})
    assert got.code == 0, got
    trace = Path("strace.txt").read_text()
    assert "clone" in trace, f"strace saw no thread start: {trace}"
    assert "umask" not in trace[trace.index("clone"):], f"the umask is changed while workers run: {trace}"


def test_new_file_modes():
    got = sh('umask 077 && exec "$1" convert ok.wbmp private-new.png', ZNHOST)
    assert got.code == 0, got
    assert mode("private-new.png") == "600"
    assert znhost("convert", "ok.wbmp", "new.png").code == 0
    assert mode("new.png") == "644"


# A replaced file keeps its mode, owner and group; other hard links keep the old image.
@pytest.mark.parametrize("target,file_mode,owner", [("private.png", 0o600, None),
                                                    ("shared.png", 0o2664, (1234, 5678))])
def test_replaced_file_keeps_mode_and_owner(target, file_mode, owner):
    Path(target).write_text("old\n")
    os.chmod(target, file_mode)
    if owner:
        os.chown(target, *owner)
        os.chmod(target, file_mode)
    os.link(target, f"{target}.link")
    before = run(["stat", "-c", "%a %u %g", target]).out
    assert znhost("convert", "ok.wbmp", target).code == 0
    assert run(["stat", "-c", "%a %u %g", target]).out == before
    assert same(target), f"{target} was not replaced"
    assert Path(f"{target}.link").read_text() == "old\n", "another hard link to it changed"


# Signals the user ignored stay ignored: a HUP to a run under nohup, held on a FIFO after a file
# whose target exists (the one that sets up removal on interrupt), does not end it.
def test_ignored_hangup():
    Path("hup").mkdir()
    shutil.copy("ok.wbmp", "hup/a.wbmp")
    Path("hup/a.png").write_text("old\n")
    os.mkfifo("hup.fifo")
    tool = subprocess.Popen(["bash", "-c", 'trap "" HUP; exec "$@"', "-", ZNHOST, "convert", "-o",
                             "hup", "-j", "1", "hup/a.wbmp", "hup.fifo"], stdout=subprocess.DEVNULL)
    if wait_until_open(tool.pid, "hup.fifo"):
        tool.send_signal(signal.SIGHUP)
        time.sleep(0.2)
    sh("timeout 10 sh -c 'cat ok.wbmp > hup.fifo'")
    assert tool.wait(timeout=30) == 0, "a HUP that was ignored ended the run"
    assert same("hup/a.png") and same("hup/hup.png"), "under nohup: outputs missing"


# The longest name a folder takes, made and then replaced.
def test_longest_name():
    for _ in ("made", "replaced"):
        assert znhost("convert", "ok.wbmp", LONG_NAME).code == 0
    assert same(LONG_NAME)
    assert no_temporaries() == []


# Without /proc: new files and replaced ones through a named temporary file; the longest name
# made and then replaced.
def test_without_proc(folder):
    proc_free_runs()
    Path("noproc").mkdir()
    Path("noproc/old.png").write_text("old\n")
    os.chmod("noproc/old.png", 0o640)
    got = without_proc(folder / "noproc", "sh", "-c", '"$1" convert ../ok.wbmp new.png && '
                       '"$1" convert ../ok.wbmp old.png && "$1" convert ../cut.wbmp cut.png; '
                       '[ $? = 1 ]', "sh", ZNHOST)
    assert got.code == 0, got
    assert same("noproc/new.png") and same("noproc/old.png")
    assert (mode("noproc/new.png"), mode("noproc/old.png")) == ("644", "640")
    assert not Path("noproc/cut.png").exists(), "a failed conversion left its output"
    for _ in ("made", "replaced"):
        assert without_proc(folder / "noproc", ZNHOST, "convert", "../ok.wbmp", LONG_NAME).code == 0
    assert same(f"noproc/{LONG_NAME}")
    assert no_temporaries() == []


# The input named by a descriptor of the tool's own, without /proc (where the name cannot be
# looked at, only the descriptor): refused, the input left whole.
@pytest.mark.parametrize("output", ["/dev/stdout", "/dev/fd/5"])
def test_input_by_own_descriptor_without_proc(folder, output):
    proc_free_runs()
    shutil.copy("ok.wbmp", "same.wbmp")
    got = without_proc(folder, "sh", "-c", 'exec "$1" convert --format pbm same.wbmp "$2" '
                       '1<> same.wbmp 5<> same.wbmp', "sh", ZNHOST, output)
    assert (got.code, got.err) == (1, f"znhost: {output}: the output is the input file\n")
    assert Path("same.wbmp").read_bytes() == Path("ok.wbmp").read_bytes(), "the input was written over"


def holding(path):
    """A process that holds path open on its descriptor 3."""
    holder = subprocess.Popen(["sh", "-c", 'exec sleep 30 3< "$1"', "sh", path])
    # Until its descriptor 3 is that file: before the shell opens it, that number may be another
    # file (one Python's start of the child holds).
    if wait_until_open(holder.pid, path, 3):
        return holder
    holder.kill()
    holder.wait()
    pytest.fail(f"no process came to hold {path}")


# Another process's descriptor of a regular file is replaced whole or refused, never written into;
# one of a removed file, which no name holds, is refused.
def test_another_process_descriptor():
    victim = os.urandom(100000)
    Path("victim.bin").write_bytes(victim)
    holder = holding("victim.bin")
    try:
        znhost("convert", "--format", "png", "ok.wbmp", f"/proc/{holder.pid}/fd/3")
        assert Path("victim.bin").read_bytes() in (victim, ref()), "the descriptor was written into"
    finally:
        holder.kill()
        holder.wait()


def test_removed_file_descriptor():
    Path("removed.bin").write_bytes(os.urandom(1000))
    holder = holding("removed.bin")
    try:
        os.unlink("removed.bin")
        got = znhost("convert", "--format", "png", "ok.wbmp", f"/proc/{holder.pid}/fd/3")
        assert (got.code, got.err) == (1, f"znhost: /proc/{holder.pid}/fd/3: cannot write: its "
                                          "links lead to no name that holds the file\n")
        assert os.stat(f"/proc/{holder.pid}/fd/3").st_size == 1000, "it was written into"
    finally:
        holder.kill()
        holder.wait()


# A path of 4,090 bytes ending in a short name, which a temporary name beside it would take past
# the longest path: made, then replaced, with /proc and without.
def test_longest_path(folder):
    deep = "d" * 200
    path = "."
    while len(path) + 201 <= 4090 - 6 - 2:
        path += "/" + deep
    path += "/" + "e" * (4090 - 6 - len(path) - 1)
    os.makedirs(path)
    path += "/x.png"
    assert len(path) == 4090
    for _ in ("made", "replaced"):
        assert znhost("convert", "ok.wbmp", path).code == 0
    assert same(path)
    if not SANITIZE:
        os.unlink(path)
        for _ in ("made", "replaced"):
            assert without_proc(folder, ZNHOST, "convert", "ok.wbmp", path).code == 0
        assert same(path), "without /proc"
    assert no_temporaries() == []


# A FIFO that is both input and output is refused before anything waits on it.
def test_fifo_as_input_and_output():
    os.mkfifo("both.png")
    got = znhost("convert", "both.png", "both.png", timeout=10)
    assert (got.code, got.err) == (1, "znhost: both.png: the output is the input file\n")


# A terminal named otherwise than -: refused, nothing written to it.
def test_terminal_as_dev_stdout():
    shown = on_terminal(ZNHOST, "convert", "--format", "pbm", "ok.wbmp", "/dev/stdout")
    assert shown.replace("\r", "") == "znhost: /dev/stdout: not writing an image to a terminal\n"


def test_read_only_descriptor():
    got = sh('exec "$1" convert --format pbm ok.wbmp /dev/fd/3 3< ref.pbm', ZNHOST)
    assert (got.code, got.err) == (
        1, "znhost: /dev/fd/3: cannot write: the descriptor is open for reading only\n")


# Standard input closed, and no /dev/null to hold it with: a conversion that does not read it
# works; one that does says it is closed.
def test_standard_input_closed(folder):
    Path("nodev").mkdir()
    got = run(["bwrap", "--bind", "/", "/", "--tmpfs", "/dev", "--proc", "/proc", "--chdir",
               folder / "nodev", "--", "sh", "-c", '"$1" convert ../ok.wbmp x.png <&-', "sh", ZNHOST])
    assert got.code == 0, got
    assert same("nodev/x.png")
    got = sh('exec "$1" convert - y.png <&-', ZNHOST)
    assert (got.code, got.err) == (1, "znhost: standard input is closed\n")


# Disk full while replacing a file, and in the middle of a batch, on a small tmpfs: every file
# whole or as it was, no temporary file left.
def test_disk_full(folder):
    Path("full").mkdir()
    make_test_wbmp(2000, 2000, "big.wbmp")
    assert znhost("convert", "big.wbmp", "big-ref.png").code == 0
    got = run(["bwrap", "--bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--size",
               str(300 * 1024), "--tmpfs", folder / "full", "--chdir", folder / "full", "--",
               "sh", "-c", '''cp ../ref.png old.png && head -c $((200 * 1024)) /dev/zero > filler &&
    if "$1" convert ../big.wbmp old.png 2>&1; then echo replaced; fi  # (its message outside)
    cmp -s old.png ../ref.png || echo "old.png changed"
    rm filler; mkdir batch
    for i in 1 2 3 4 5 6; do cp ../ref.png batch/$i.png; ln -s ../big.wbmp $i.wbmp; done
    "$1" convert -o batch -j 3 1.wbmp 2.wbmp 3.wbmp 4.wbmp 5.wbmp 6.wbmp > /dev/null 2>&1
    for i in 1 2 3 4 5 6; do cmp -s batch/$i.png ../ref.png || cmp -s batch/$i.png ../big-ref.png ||
      echo "batch/$i.png is neither image"; done
    find . -name ".*.znhost-*"''', "sh", ZNHOST], stderr=subprocess.STDOUT)
    assert (got.code, got.out) == (0, "znhost: old.png: cannot write: No space left on device\n")
