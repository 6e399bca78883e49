"""pip install of a clean copy of the tree into a fresh virtual environment, as a Python user
installs the package: no package index (nothing is fetched), no build isolation (the build tools
are the system's), then the Python tests against what was installed, with neither PYTHONPATH nor
ZNWBMP_MODULE set, and its metadata; then pip wheel, whose contents are listed; then pip
install -e, an edit to the tree showing at the next import. Exits 77 (skipped) where
scikit-build-core is not importable by this interpreter.

Usage: python3 check_pip_install.py SOURCE_DIR WORK_DIR
"""

import importlib.util
import os
import re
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
    run(python, "-m", "pytest", "-v", "-rA", "-p", "no:cacheprovider",
        os.path.join(tree, "tests", "python"), "--installed", env=env, cwd=work)
    check_metadata(python, env, work)

    wheels = os.path.join(work, "wheels")
    run(python, "-m", "pip", "wheel", "--no-build-isolation", "--no-index", "--no-deps",
        "-w", wheels, tree, env=env)
    (wheel,) = os.listdir(wheels)
    with zipfile.ZipFile(os.path.join(wheels, wheel)) as archive:
        names = archive.namelist()
        print(f"{wheel}:")
        for info in archive.infolist():
            print(f"  {info.file_size:>9}  {info.filename}")
    package = {re.sub(r"^znwbmp/_znwbmp\..*\.so$", "znwbmp/_znwbmp.so", n)
               for n in names if n.startswith("znwbmp/")}
    assert package == {"znwbmp/__init__.py", "znwbmp/pillow.py", "znwbmp/_znwbmp.pyi",
                       "znwbmp/py.typed", "znwbmp/_znwbmp.so", f"znwbmp/.module/{module_file}"}, names

    check_editable(tree, work, env)
    return 0


def check_metadata(python, env, work):
    """The metadata a package index shows: its own description (no build-tree instructions,
    page markers or relative links), the licence, the classifiers, the oldest Python tested."""
    done = subprocess.run(
        [python, "-c", "import email, importlib.metadata, json\n"
         "m = importlib.metadata.metadata('znwbmp')\n"
         "print(json.dumps({k: m.get_all(k) for k in set(m.keys())} | {'body': m.get_payload()}))"],
        env=env, cwd=work, capture_output=True, text=True, check=True)
    import json

    metadata = json.loads(done.stdout)
    print("metadata:", sorted(metadata))
    description = metadata.get("Description", [""])[0] + metadata["body"]
    assert description.startswith("# znwbmp\n"), description[:200]
    assert "<!--" not in description and "build/main" not in description, description
    assert not [link for link in re.findall(r"\]\(([^)\s]+)\)", description)
                if not link.startswith("https://")], description
    assert "does not write it" in description
    assert metadata["Description-Content-Type"] == ["text/markdown"]
    assert metadata.get("License-Expression") == ["MIT"], metadata.get("License-Expression")
    assert metadata["Requires-Python"] == [">=3.11"]
    assert "Typing :: Typed" in metadata["Classifier"]
    assert "Project-URL" not in metadata and "Home-page" not in metadata


def check_editable(tree, work, env):
    """pip install -e: the package's Python files are the tree's own, the extension and the
    module built once; an edit to the tree shows at the next import."""
    venv = os.path.join(work, "editable")
    run(sys.executable, "-m", "venv", "--system-site-packages", venv, env=env)
    python = os.path.join(venv, "bin", "python")
    run(python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "-e", tree, env=env)
    probe = ("import pkgutil, znwbmp, znwbmp.pillow\n"
             "from PIL import Image\n"
             f"print(znwbmp.pillow.__file__, Image.open({os.path.join(tree, 'samples', 'hello.wbmp')!r}).size,\n"
             "      getattr(znwbmp.pillow, 'EDITED', False),\n"
             "      sorted(n for _, n, _ in pkgutil.walk_packages(znwbmp.__path__, 'znwbmp.')))")
    def imported():
        return subprocess.run([python, "-c", probe], env=env, cwd=work, capture_output=True,
                              text=True, check=True).stdout.strip()
    before = imported()
    print("editable:", before)
    plugin = os.path.join(tree, "python", "znwbmp", "pillow.py")
    assert before == f"{plugin} (416, 183) False ['znwbmp._znwbmp', 'znwbmp.pillow']", before
    with open(plugin, "a") as file:
        file.write("EDITED = True\n")
    after = imported()
    assert after == f"{plugin} (416, 183) True ['znwbmp._znwbmp', 'znwbmp.pillow']", after


if __name__ == "__main__":
    sys.exit(main())
