"""A Windows release archive used as a host author uses it. Unpacked into an empty folder it holds
exactly the files below, and its DLLs and example program import from KERNEL32 and msvcrt alone;
each carries the version resource of the one version, and its debug file sits in the debug archive
beside it; the example, run from the folder with nothing, decodes its own image. The example is
then built again against the unpacked files: with CMake's find_package, with a plain compiler
command line and the import library, with pkg-config, and with an import library made from the
.def file (dlltool here, as lib /def: for MSVC). tests/test_c_host_example.py runs them all under
Wine, beside netpbm, and the shipped one on the checked DLL with its breach. The caller sets Wine
up (WINEPREFIX and the rest) and ZN_ROOT names the checkout.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

ROOT = Path(os.environ.get("ZN_ROOT") or Path(__file__).resolve().parents[2])

FILES = """\
LICENSE
README.txt
bin/c_host_example.exe
bin/znwbmp.dll
bin/znwbmp_checked.dll
bin/znwbmp_wic.dll
example/CMakeLists.txt
example/c_host_example.c
include/znwbmp/zn_filter.h
include/znwbmp/zn_order.h
include/znwbmp/zn_reasons.h
lib/cmake/znwbmp/znwbmpConfig.cmake
lib/cmake/znwbmp/znwbmpConfigVersion.cmake
lib/cmake/znwbmp/znwbmpTargets.cmake
lib/libznwbmp.dll.a
lib/libznwbmp_checked.dll.a
lib/pkgconfig/znwbmp.pc
lib/znwbmp.def
lib/znwbmp_checked.def
""".splitlines()

# Nothing of the compiler's runtime: the module from the system's kernel and C library alone, the
# example also from SHELL32 (its wide command line), the WIC decoder from COM's DLLs too.
IMPORTS = {
    "bin/znwbmp.dll": "KERNEL32.dll msvcrt.dll",
    "bin/znwbmp_checked.dll": "KERNEL32.dll msvcrt.dll",
    "bin/c_host_example.exe": "KERNEL32.dll SHELL32.dll msvcrt.dll",
    "bin/znwbmp_wic.dll": "ADVAPI32.dll KERNEL32.dll msvcrt.dll ole32.dll",
}
PROGRAMS = ["bin/znwbmp.dll", "bin/znwbmp_checked.dll", "bin/znwbmp_wic.dll",
            "bin/c_host_example.exe"]
# The examples built here, each beside what it needs to start.
BUILT = ["cmake/c_host_example.exe", "cmake/c_host_example_linked.exe",
         "linked/c_host_example.exe", "from-def/c_host_example.exe", "pc/c_host_example.exe"]
LINKED = [built for built in BUILT if built != "cmake/c_host_example.exe"]


def output(*command, **kwargs):
    """What a command printed. Into a file, not a pipe: a program Wine starts may start Wine's
    services, which keep its output open long after it has ended."""
    with tempfile.TemporaryFile() as out:
        subprocess.run([str(part) for part in command], check=True, stdin=subprocess.DEVNULL,
                       stdout=out, **kwargs)
        out.seek(0)
        return out.read().decode("utf-8", "replace")


class Release:
    def __init__(self, options, work):
        self.archive = Path(options.archive).resolve()
        self.triplet = options.triplet
        self.name = self.archive.name[: -len(".zip")]
        self.work = work
        (work / "unpacked").mkdir()
        subprocess.run(["cmake", "-E", "tar", "xf", self.archive], cwd=work / "unpacked",
                       check=True)
        self.folder = work / "unpacked" / self.name

    def tool(self, name, *arguments):
        return output(f"{self.triplet}-{name}", *arguments)


@pytest.fixture(scope="module")
def release(pytestconfig, tmp_path_factory):
    if not pytestconfig.option.triplet:
        pytest.fail("--triplet names no target", pytrace=False)
    return Release(pytestconfig.option, tmp_path_factory.mktemp("znwbmp-release"))


def test_the_archive_holds_exactly_its_files(release):
    print(f"{release.name}.zip, {release.archive.stat().st_size} bytes:")
    found = sorted((str(path.relative_to(release.folder)) for path in release.folder.rglob("*")
                    if path.is_file()), key=lambda name: name.encode())
    for name in found:
        print(f"{(release.folder / name).stat().st_size:10}  {name}")
    assert found == FILES


@pytest.mark.parametrize("program", IMPORTS)
def test_imports_from_the_systems_dlls_alone(release, program):
    dump = release.tool("objdump", "-p", release.folder / program)
    names = sorted(re.findall(r"^\tDLL Name: (.*)$", dump, re.M), key=str.encode)
    assert " ".join(names) == IMPORTS[program]


@pytest.mark.parametrize("program", PROGRAMS)
def test_the_version_resource(release, program):
    header = (ROOT / "include" / "znwbmp" / "zn_filter.h").read_text()
    version = ".".join(re.findall(r"^#define ZNWBMP_VERSION_[A-Z]* ([0-9]*)$", header, re.M))
    copyright = next(line for line in (ROOT / "LICENSE").read_text().splitlines()
                     if line.startswith("Copyright "))
    strings = output("strings", "-el", release.folder / program).splitlines()
    for expected in ["ProductName", "znwbmp", "FileVersion", version, "ProductVersion",
                     copyright, "OriginalFilename", program[len("bin/"):]]:
        assert expected in strings, f"no {expected!r} in its version resource"


def test_sha256sums_holds_both_archives(release):
    folder = release.archive.parent
    subprocess.run(["sha256sum", "--quiet", "-c", "SHA256SUMS"], cwd=folder, check=True)
    listed = (folder / "SHA256SUMS").read_text().splitlines()
    for file in [f"{release.name}.zip", f"{release.name}-debug.zip"]:
        assert any(line.endswith(f"  {file}") for line in listed), f"SHA256SUMS lacks {file}"


@pytest.fixture(scope="module")
def debug(release):
    folder = release.work / "debug"
    folder.mkdir()
    subprocess.run(["cmake", "-E", "tar", "xf", release.archive.parent /
                    f"{release.name}-debug.zip"], cwd=folder, check=True)
    return folder / release.name / "bin" / ".debug"


@pytest.mark.parametrize("program", PROGRAMS)
def test_the_debug_file_is_linked_from_the_stripped_one(release, debug, program):
    name = program[len("bin/"):]
    assert " .debug_info " in release.tool("objdump", "-h", debug / f"{name}.debug"), "no DWARF"
    assert " .debug_info " not in release.tool("objdump", "-h", release.folder / program), \
        "not stripped"
    assert name in release.tool("objdump", "-s", "-j", ".gnu_debuglink", release.folder / program)


def test_the_example_with_nothing_decodes_its_own_image(release):
    got = output("wine", "bin/c_host_example.exe", cwd=release.folder).replace("\r", "")
    assert got == "format: Wireless Bitmap\nimage 1 x 1\nrow 1: 7f\nend of document\n"


@pytest.fixture(scope="module")
def built(release):
    work, folder, gcc = release.work, release.folder, f"{release.triplet}-gcc"
    # With CMake, as on Windows: the compiler and the release's folder, nothing of this project.
    output("cmake", "-S", folder / "example", "-B", work / "cmake", "-G", "Ninja",
           "-DCMAKE_SYSTEM_NAME=Windows", f"-DCMAKE_C_COMPILER={gcc}",
           "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror", f"-DCMAKE_PREFIX_PATH={folder}")
    output("cmake", "--build", work / "cmake")
    # With the compiler alone, linking the import library, then one made from the .def file;
    # each program beside the DLL it needs to start.
    host_cc = [gcc, "-Wall", "-Wextra", "-Werror", "-DZN_EXAMPLE_LINKED", "-I",
               folder / "include" / "znwbmp", folder / "example" / "c_host_example.c"]
    for made in ["linked", "from-def", "pc"]:
        (work / made).mkdir()
        shutil.copy(folder / "bin" / "znwbmp.dll", work / made)
    output(*host_cc, "-L", folder / "lib", "-lznwbmp", "-o", work / "linked" / "c_host_example.exe")
    # pkg-config, the archive where it was unpacked: the file names its folders from its own.
    flags = output("pkg-config", "--cflags", "--libs", "znwbmp",
                   env=dict(os.environ, PKG_CONFIG_LIBDIR=str(folder / "lib" / "pkgconfig")))
    output(gcc, "-Wall", "-Wextra", "-Werror", "-DZN_EXAMPLE_LINKED",
           folder / "example" / "c_host_example.c", *flags.split(), "-o",
           work / "pc" / "c_host_example.exe")
    release.tool("dlltool", "-d", folder / "lib" / "znwbmp.def", "-l",
                 work / "from-def" / "libznwbmp.a")
    output(*host_cc, "-L", work / "from-def", "-lznwbmp", "-o",
           work / "from-def" / "c_host_example.exe")
    return work


@pytest.mark.parametrize("program", LINKED)
def test_the_import_library_binds_it_to_znwbmp_dll(release, built, program):
    assert "\n\tDLL Name: znwbmp.dll\n" in release.tool("objdump", "-p", built / program)


def test_the_examples_beside_netpbm(release, built):
    make_test_wbmp = release.work / "make_test_wbmp"
    output("g++", "-std=c++20", "-O2", "-I", ROOT, "-I", ROOT / "include",
           ROOT / "tests" / "tool" / "make_test_wbmp.cpp", "-o", make_test_wbmp)
    examples = [release.folder / "bin" / "c_host_example.exe", *(built / b for b in BUILT)]
    # Wine gets the caller's TMPDIR: Debian's Wine keeps its server's socket under TMPDIR, and a
    # program started with another one starts a second server on the prefix, beside the
    # caller's persistent one, which quits with its last program; programs started one after the
    # other then meet it quitting ("recvmsg: Connection reset by peer", or a crash before their
    # own code runs).
    environment = dict(os.environ, ZN_RUNNER="wine", MAKE_TEST_WBMP=str(make_test_wbmp),
                       ZN_ROOT_DIR=str(ROOT), PYTHONDONTWRITEBYTECODE="1",
                       ZN_MODULE="znwbmp.dll", ZN_CHECKED_MODULE="znwbmp_checked.dll",
                       ZN_EXAMPLES=":".join(map(str, examples)))
    # Its cases are named in its own log, which is shown here.
    with tempfile.TemporaryFile() as log:
        status = subprocess.run([sys.executable, "-m", "pytest", "-v", "-rA", "-p",
                                 "no:cacheprovider", "--basetemp", release.work / "examples",
                                 ROOT / "tests" / "test_c_host_example.py"], env=environment,
                                stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT).returncode
        log.seek(0)
        said = log.read().decode("utf-8", "replace")
    print(said)
    assert status == 0, said[-4000:]
