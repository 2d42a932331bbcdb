#!/usr/bin/env bash
# Runs the client's tests (node --test) against the built service.
#   clients/js/test/run-tests.sh BUILD-DIR [TEST-FILE...]
# Exits 77 (skipped) when node, Debian's chromium, certutil or playwright-core (npm ci in
# clients/js) is missing on a developer's machine; under CI (CI=true) a missing tool fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export QUILMARK_BUILD_DIR=$(cd "$1" && pwd)
shift
missing=""
command -v node >/dev/null || missing="node"
for file in "$@"; do
    case "$file" in
    *browser*)
        [ -x /usr/bin/chromium ] || missing="$missing chromium"
        command -v certutil >/dev/null || missing="$missing certutil (libnss3-tools)"
        [ -d "$here/node_modules/playwright-core" ] || missing="$missing playwright-core (npm ci in clients/js)"
        ;;
    esac
done
if [ -n "$missing" ]; then
    echo "skipped, missing:$missing" >&2
    [ "${CI:-}" = "true" ] && exit 1
    exit 77
fi
cd "$here"
exec node --test --test-reporter=spec "$@"
