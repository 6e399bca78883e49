"""cmake --install of the component python puts the package where the interpreter it was built
for imports it from: a folder of site.getsitepackages() (Debian's /usr/bin/python3 under
/usr/local: /usr/local/lib/python3.X/dist-packages); under a prefix that holds none of them,
lib/python3.X/site-packages.

Usage: python3 check_install_folder.py BUILD_DIR INSTALL_PREFIX
"""

import os
import site
import subprocess
import sys
import tempfile

build, prefix = sys.argv[1:3]
with tempfile.TemporaryDirectory() as root:
    subprocess.run(["cmake", "--install", build, "--component", "python"], check=True,
                   env={**os.environ, "DESTDIR": root}, stdout=subprocess.DEVNULL)
    installed = sorted(os.path.join(folder, name)[len(root):]
                       for folder, _, names in os.walk(root) for name in names)
print("\n".join(installed))
folder = os.path.dirname(os.path.dirname(installed[0]))
assert {os.path.dirname(path) for path in installed} == {os.path.join(folder, "znwbmp")}, installed
if any(os.path.commonpath([entry, prefix]) == prefix for entry in site.getsitepackages()):
    assert folder in site.getsitepackages(), (folder, site.getsitepackages())
else:
    version = f"python{sys.version_info[0]}.{sys.version_info[1]}"
    assert folder == os.path.join(prefix, "lib", version, "site-packages"), folder
