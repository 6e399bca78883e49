#!/usr/bin/env bash
# Every command block of the README and the guides, run as written: on this machine from the top
# folder (after the README's own, which make build/quickstart and build/main), in a throwaway
# Debian system where a block installs; excerpts held to their files, links to files that exist.
set -euo pipefail
cd "$ZN_ROOT"
/usr/bin/python3 tests/docs/run_blocks.py README.md docs/*.md
