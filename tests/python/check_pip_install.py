"""pip install of a clean copy of the tree into a fresh virtual environment, as a Python user
installs the package: no package index (nothing is fetched), no build isolation (the build tools
are the system's), then the Python tests against what was installed, with neither PYTHONPATH nor
ZNWBMP_MODULE set; then pip wheel, whose contents are listed. Exits 77 (skipped) where
scikit-build-core is not importable by this interpreter.

Usage: python3 check_pip_install.py SOURCE_DIR WORK_DIR
"""

import importlib.util
import os
import shutil
import subprocess
import sys
import zipfile

SKIPPED = 77


def run(*command, **options):
    print("+", " ".join(map(str, command)), flush=True)
    subprocess.run(command, check=True, **options)


def main():
    source, work, module_file = sys.argv[1:4]
    if importlib.util.find_spec("scikit_build_core") is None:
        print(f"skipped: {sys.executable} cannot import scikit_build_core")
        return SKIPPED
    shutil.rmtree(work, ignore_errors=True)
    tree = os.path.join(work, "src")
    # What a clone holds: no build trees (a CMake cache marks one wherever it is), nor this work.
    def ignored(folder, names):
        return [name for name in names
                if (folder == source and name in ("build", "out", ".git"))
                or os.path.exists(os.path.join(folder, name, "CMakeCache.txt"))
                or os.path.abspath(os.path.join(folder, name)) == os.path.abspath(work)]

    shutil.copytree(source, tree, symlinks=True, ignore=ignored)
    # pip's own settings too: nothing but the tree and the system's packages may be used.
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "ZNWBMP_MODULE") and not k.startswith("PIP_")}
    env.update(PIP_DISABLE_PIP_VERSION_CHECK="1", PYTHONDONTWRITEBYTECODE="1")

    venv = os.path.join(work, "venv")
    run(sys.executable, "-m", "venv", "--system-site-packages", venv, env=env)
    python = os.path.join(venv, "bin", "python")
    run(python, "-m", "pip", "install", "--no-build-isolation", "--no-index", tree, env=env)
    run(python, "-c",
        "import importlib.metadata, os, sys, znwbmp\n"
        "assert znwbmp.__file__.startswith(sys.prefix + os.sep), znwbmp.__file__\n"
        "assert importlib.metadata.version('znwbmp') == znwbmp.__version__\n"
        f"assert znwbmp.decode({os.path.join(tree, 'samples', 'hello.wbmp')!r})[:2] == (416, 183)",
        env=env, cwd=work)
    run(python, "-m", "pytest", "-q", "-ra", "-p", "no:cacheprovider",
        os.path.join(tree, "tests", "python"), "--installed", env=env, cwd=work)

    wheels = os.path.join(work, "wheels")
    run(python, "-m", "pip", "wheel", "--no-build-isolation", "--no-index", "--no-deps",
        "-w", wheels, tree, env=env)
    (wheel,) = os.listdir(wheels)
    with zipfile.ZipFile(os.path.join(wheels, wheel)) as archive:
        names = archive.namelist()
        print(f"{wheel}:")
        for info in archive.infolist():
            print(f"  {info.file_size:>9}  {info.filename}")
    package = {n for n in names if n.startswith("znwbmp/")}
    assert {"znwbmp/__init__.py", "znwbmp/pillow.py", f"znwbmp/{module_file}"} <= package, names
    assert any(n.startswith("znwbmp/_znwbmp.") and n.endswith(".so") for n in package), names
    return 0


if __name__ == "__main__":
    sys.exit(main())
