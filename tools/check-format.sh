#!/usr/bin/env bash
# Checks that C and C++ files are formatted as .clang-format says; exits non-zero and names each
# file clang-format would change.
#   tools/check-format.sh          the files changed since the branch left main (all of them
#                                  when there is no main to compare with)
#   tools/check-format.sh --all    every tracked file
set -euo pipefail
cd "$(dirname "$0")/.."
patterns=('*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    find service tools testing tests bench fuzz \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' \
        -o -name '*.h' -o -name '*.hpp' \) -print0 | xargs -0 -r clang-format --dry-run -Werror
    exit
fi
base=${QUILMARK_FORMAT_BASE:-main}
if [ "${1:-}" = "--all" ] || ! git rev-parse --verify -q "$base" >/dev/null; then
    git ls-files -z -- "${patterns[@]}" | xargs -0 -r clang-format --dry-run -Werror
else
    # Committed and uncommitted changes alike; deleted files are not checked.
    git diff -z --name-only --diff-filter=ACMR "$(git merge-base HEAD "$base")" -- "${patterns[@]}" |
        xargs -0 -r clang-format --dry-run -Werror
fi
