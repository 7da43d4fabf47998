#!/usr/bin/env bash
# Fails, naming the lines, when a tracked C or C++ file is not as clang-format (with the
# repository's .clang-format) would write it; `clang-format -i FILE` puts a file right.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh format
git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror
