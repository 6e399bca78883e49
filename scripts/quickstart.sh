#!/usr/bin/env bash
# The first command for a new user (Debian 12, as root): installs what is missing, builds the
# module and znhost, converts the sample image to PNG and says where the PNG is.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/quickstart -G Ninja -DCMAKE_BUILD_TYPE=Release -DZN_BUILD_TESTS=OFF > /dev/null
cmake --build build/quickstart -j "$(nproc)" --target znwbmp znhost
build/quickstart/znhost info samples/hello.wbmp
build/quickstart/znhost convert samples/hello.wbmp build/quickstart/hello.png
echo "PNG written to $PWD/build/quickstart/hello.png"
