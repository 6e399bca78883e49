"""WBMP files loaded through glycin's C library and the WBMP loader, every pixel compared with
netpbm's reading of the same file; refused and truncated files fail with glycin's error names and
our words.

With --unsandboxed, glycin runs the build tree's loader (with its module) from a conf folder of
its own whose Exec line names it, and without its sandbox: the build tree's test. Without it,
glycin runs the loader installed under /usr inside its sandbox, and two more checks run: no
process of the load dies of a system call the sandbox forbids (strace), and a file larger than
the memory glycin gives the sandbox fails with OutOfMemory (a /proc/meminfo showing little
memory, through bwrap). With --time SIDE ROUNDS it tests nothing and times one large image
through glycin, sandboxed, with the installed WBMP loader and with glycin's own PNG loader on the
same pixels as a PNG (run by hand in a Debian 13 or forky system where the loader is installed).
Where the sandbox cannot be made the run prints SKIPPED and the reason
and exits 77 (CTest's SKIP_RETURN_CODE, autopkgtest's skippable), or fails where
ZN_REQUIRE_SANDBOX=1 says one must be made.
"""

import glob
import os
import re
import subprocess
import sys
import threading

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refusal_cases  # noqa: E402

# glycin's own warning when it runs a loader without its sandbox does not count in the outcome.
UNSANDBOXED_WARNING = "WARNING: Glycin running without sandbox."
LOADING = "Remote error: org.gnome.glycin.Error.LoadingError: "
UNSUPPORTED = "Remote error: org.gnome.glycin.Error.UnsupportedImageFormat: "
SANDBOXED_LOADER = "/usr/libexec/glycin-loaders/2+/glycin-wbmp"


class Glycin:
    """The client as the tests run it, and where their files go."""

    def __init__(self, options, work):
        self.options, self.work = options, work
        self.mode = []
        self.sandboxed = options.unsandboxed is None
        libraries = subprocess.run(["ldd", options.client], stdout=subprocess.PIPE, text=True,
                                   check=True).stdout
        self.version = 2 if re.search(r"libglycin-2\.so", libraries) else 1

    def unsandboxed(self, loader, module, conf):
        # glycin clears the loader's environment: a wrapper names the build tree's module.
        # glycin 1 reads 1+, glycin 2 reads 2+.
        wrapper = os.path.join(self.work, "loader")
        with open(wrapper, "w") as out:
            out.write(f'#!/bin/sh\nZNWBMP_MODULE={module} exec {loader} "$@"\n')
        os.chmod(wrapper, 0o755)
        with open(conf) as source:
            entry = re.sub(r"(?m)^Exec=.*$", f"Exec={wrapper}", source.read())
        for compat in ("1+", "2+"):
            folder = os.path.join(self.work, "data", "glycin-loaders", compat, "conf.d")
            os.makedirs(folder)
            with open(os.path.join(folder, "wbmp.conf"), "w") as out:
                out.write(entry)
        os.environ["GLYCIN_DATA_DIR"] = os.path.join(self.work, "data")
        self.mode = ["--unsandboxed"]

    def path(self, name):
        return os.path.join(self.work, name)

    def make(self, name, *arguments):
        """A file of make_test_wbmp's, its arguments those given; answers its path."""
        path = self.path(name)
        subprocess.run([self.options.make, *map(str, arguments), path], check=True)
        return path

    def load(self, path, out, prefix=()):
        """Runs the client on `path`: its exit status and what it said, glycin's warning left
        out."""
        result = subprocess.run([*prefix, self.options.client, *self.mode, path, out],
                                stderr=subprocess.PIPE, text=True)
        said = [line for line in result.stderr.splitlines() if line != UNSANDBOXED_WARNING]
        return result.returncode, "\n".join(said)


def say(config, line):
    with config.pluginmanager.getplugin("capturemanager").global_and_fixture_disabled():
        print(line, flush=True)


@pytest.fixture(scope="session")
def glycin(pytestconfig, tmp_path_factory):
    options = pytestconfig.option
    glycin = Glycin(options, str(tmp_path_factory.mktemp("glycin")))
    if options.unsandboxed:
        say(pytestconfig, "glycin's sandbox is not used: the build tree's loader, run directly")
        glycin.unsandboxed(*options.unsandboxed)
    else:
        say(pytestconfig, "glycin's sandbox: the loader and module installed under /usr")
        # glycin's own sandbox, as it makes it: bubblewrap with every namespace unshared.
        result = subprocess.run(["bwrap", "--unshare-all", "--die-with-parent", "--ro-bind", "/",
                                 "/", "--dev", "/dev", "true"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            why = ("glycin's sandbox cannot be made here: "
                   + (result.stdout.strip() or "bwrap failed"))
            if os.environ.get("ZN_REQUIRE_SANDBOX") == "1":
                say(pytestconfig, f"FAILED (ZN_REQUIRE_SANDBOX=1): {why}")
                pytest.exit(why, returncode=1)
            say(pytestconfig, f"SKIPPED: {why}")
            pytest.exit(why, returncode=77)
    say(pytestconfig, f"glycin {glycin.version}")
    if options.time:
        with pytestconfig.pluginmanager.getplugin("capturemanager").global_and_fixture_disabled():
            measure(glycin, *options.time)
        pytest.exit("measured; nothing tested", returncode=0)
    return glycin


def loader_peak(loader, done, peak):
    """Watches every process running `loader` until `done` is set, keeping the largest VmHWM
    seen in peak[0], in kB: glycin kills the loader with SIGKILL once it has the image, so no
    one waits for it."""
    while not done.wait(0.005):
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                    if not cmdline.read().startswith(loader.encode()):
                        continue
                with open(f"/proc/{pid}/status") as status:
                    hwm = re.search(r"(?m)^VmHWM:\s*(\d+)", status.read())
            except OSError:
                continue
            if hwm:
                peak[0] = max(peak[0], int(hwm.group(1)))


def measure(glycin, side, rounds):
    """For each format and round, the wall time and the client's peak resident memory (GNU
    time), and the loader's peak resident memory."""
    wbmp = glycin.make("image.wbmp", side, side)
    pbm = subprocess.run(["wbmptopbm", wbmp], stdout=subprocess.PIPE, check=True).stdout
    png = write(glycin, "image.png", subprocess.run(["pnmtopng"], input=pbm,
                                                    stdout=subprocess.PIPE, check=True).stdout)
    for path in (wbmp, png):
        print(os.path.getsize(path), path)
    # glycin's own loaders are in its compat folder: 1+ for glycin 1, 2+ for glycin 2.
    loaders = {"wbmp": SANDBOXED_LOADER}
    for loader in glob.glob("/usr/libexec/glycin-loaders/*/glycin-image-rs")[:1]:
        loaders["png"] = loader
    if "png" not in loaders:
        print("glycin's PNG loader (glycin-image-rs, in glycin-loaders) is not installed: "
              "WBMP alone")
    times = glycin.path("time")
    for round in range(1, rounds + 1):
        for format, path in (("wbmp", wbmp), ("png", png))[: len(loaders)]:
            done, peak = threading.Event(), [0]
            watcher = threading.Thread(target=loader_peak, args=(loaders[format], done, peak))
            watcher.start()
            out = subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", times,
                                  glycin.options.client, path, "-"],
                                 stdout=subprocess.PIPE, text=True, check=True).stdout
            done.set()
            watcher.join()
            with open(times) as source:
                seconds, client_kb = source.read().split()[-2:]
            print(f"{format} round {round}: {seconds} s, client peak {int(client_kb) // 1024} MB, "
                  f"loader peak {peak[0] // 1024} MB ({out.strip()})")


def assert_same_as_netpbm(glycin, path, geometry=None):
    """Loads `path` and compares its pixels with wbmptopbm's reading of it or, given the
    geometry (width, height, header bytes), with netpbm's reading of its rows as a PBM's,
    inverted (wbmptopbm cannot read widths from 16,384 on)."""
    if geometry:
        width, height, header = geometry
        with open(path, "rb") as source:
            rows = source.read()[header:]
        netpbm = subprocess.run(["pnminvert"], input=b"P4\n%d %d\n" % (width, height) + rows,
                                stdout=subprocess.PIPE, check=True).stdout
    else:
        read = subprocess.run(["wbmptopbm", path], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
        assert read.returncode == 0, "wbmptopbm cannot read it"
        netpbm = read.stdout
    out = glycin.path(os.path.basename(path) + ".glycin.pbm")
    status, said = glycin.load(path, out)
    assert status == 0, said
    with open(out, "rb") as loaded:
        assert loaded.read() == netpbm, "pixels differ from wbmptopbm's"


def test_the_sample_as_netpbm_reads_it(glycin):
    assert_same_as_netpbm(glycin, glycin.options.sample)


# Widths on and off byte boundaries, the smallest and the widest image, integers longer than they
# need be. Widths 3, 10 and 11 only with glycin 2, whose identifiers tell them from TGA files;
# glycin 1 takes them for TGA.
SIZES = [("1", "1"), ("7", "3"), ("8", "1"), ("9", "2"), ("15", "4"), ("17", "5"), ("33", "3"),
         ("255", "2"), ("1000", "700"), ("--integer-bytes", "3", "5", "5")]
GLYCIN_2_SIZES = [("3", "4"), ("10", "2"), ("11", "3")]


@pytest.mark.parametrize("size", [pytest.param(size, id=" ".join(size))
                                  for size in SIZES + GLYCIN_2_SIZES])
def test_generated_files_as_netpbm_reads_them(glycin, size):
    if size in GLYCIN_2_SIZES and glycin.version < 2:
        pytest.skip("glycin 1 takes widths 3, 10 and 11 for TGA files")
    name = "".join(size).replace("-", "") + ".wbmp"
    assert_same_as_netpbm(glycin, glycin.make(name, *size))


def test_the_widest_image(glycin):
    assert_same_as_netpbm(glycin, glycin.make("widest.wbmp", 65535, 2), (65535, 2, 6))


def test_a_file_written_by_pbmtowbmp(glycin):
    path = glycin.path("netpbm.wbmp")
    pbm = subprocess.run(["pbmmake", "-g", "13", "7"], stdout=subprocess.PIPE, check=True).stdout
    with open(path, "wb") as out:
        out.write(subprocess.run(["pbmtowbmp"], input=pbm, stdout=subprocess.PIPE,
                                 check=True).stdout)
    assert_same_as_netpbm(glycin, path)


def cut(glycin, name, size, *arguments):
    """A 17 x 5 file of make_test_wbmp's cut to its first `size` bytes."""
    whole = glycin.make(name + ".whole", *arguments, 17, 5)
    with open(whole, "rb") as source:
        return write(glycin, name, source.read()[:size])


def write(glycin, name, data):
    path = glycin.path(name)
    with open(path, "wb") as out:
        out.write(data)
    return path


# The file (made by a function of the fixture), and what loading it says: the refusals in the
# words of tests/refusal_cases.tsv's rows.
FAILURES = [
    pytest.param(lambda g: cut(g, "cut-rows.wbmp", 12),
                 LOADING + refusal_cases.truncated(3, 5), id="cut in a row"),
    pytest.param(lambda g: g.make("no-rows.wbmp", "--rows", "none", 17, 5),
                 LOADING + refusal_cases.truncated(1, 5), id="no rows"),
    pytest.param(lambda g: write(g, "cut-header.wbmp",
                                 refusal_cases.case("cut inside the width").data),
                 LOADING + refusal_cases.case("cut inside the width").message,
                 id="cut in the header"),
    pytest.param(lambda g: g.make("width0.wbmp", 0, 5),
                 LOADING + refusal_cases.case("width 0").message, id="width 0"),
    pytest.param(lambda g: g.make("too-wide.wbmp", 65536, 1),
                 LOADING + refusal_cases.case("width 65536").message, id="too wide"),
    pytest.param(lambda g: g.make("type1.wbmp", "--type", 1, 16, 4),
                 UNSUPPORTED + refusal_cases.case("type 1").message, id="type 1"),
]


@pytest.mark.parametrize("make,error", FAILURES)
def test_refused_and_truncated_files(glycin, make, error):
    path = make(glycin)
    assert glycin.load(path, path + ".glycin.pbm") == (1, error)


@pytest.fixture
def sandboxed(glycin):
    if not glycin.sandboxed:
        pytest.skip("glycin's sandbox is not used")
    return glycin


# Every process of a load and of a refusal, followed: none may die of a system call the sandbox
# forbids. (glycin ends the sandbox with SIGKILL once it has the image.)
@pytest.mark.parametrize("arguments", [pytest.param((17, 5), id="a load"),
                                       pytest.param(("--type", 1, 16, 4), id="a refusal")])
def test_no_process_dies_of_a_forbidden_system_call(sandboxed, arguments):
    path = sandboxed.make("followed.wbmp", *arguments)
    trace = sandboxed.path("strace")
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=execve", "-o", trace,
                    sandboxed.options.client, path, path + ".glycin.pbm"],
                   stderr=subprocess.DEVNULL)
    with open(trace) as source:
        lines = source.read().splitlines()
    assert [line for line in lines if "SIGSYS" in line][:1] == []
    assert any(f'execve("{SANDBOXED_LOADER}"' in line for line in lines), \
        "the loader was not followed"


def test_out_of_memory(sandboxed):
    # glycin limits the sandbox's address space to 80 % of the memory available less 200 MB: with
    # about 600 MB shown available, 400 MB of pixels cannot be had.
    with open("/proc/meminfo") as source:
        shown = re.sub(r"(?m)^MemAvailable:.*$", "MemAvailable:    614400 kB", source.read())
    shown = re.sub(r"(?m)^SwapFree:.*$", "SwapFree:             0 kB", shown)
    meminfo = write(sandboxed, "meminfo", shown.encode())
    path = sandboxed.make("large.wbmp", "--rows", "hole", 20000, 20000)
    result = subprocess.run(["bwrap", "--dev-bind", "/", "/", "--ro-bind", meminfo,
                             "/proc/meminfo", sandboxed.options.client, path, path + ".glycin.pbm"],
                            stderr=subprocess.PIPE, text=True)
    assert (result.returncode != 0, result.stderr.rstrip("\n")) == \
        (True, "Remote error: org.gnome.glycin.Error.OutOfMemory: not enough memory for the "
               "pixels of a 20000 x 20000 image")
