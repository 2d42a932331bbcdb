#!/usr/bin/env python3
"""Checks that the service's layers include one way only.

Every `#include "service/<folder>/..."` line of a file below service/ must name a folder that the
table below lets the including folder see. Data flows host -> http -> families -> operation
contract -> domain (der, sm, cms, certlist) -> platform -> common; a family may use another family's domain code
only where the table says so. Exits 1 and names each offending line.
"""
import fnmatch
import pathlib
import re
import sys

BOTTOM = ["common"]
PLATFORM = BOTTOM + ["platform"]
DOMAIN = PLATFORM + ["der", "sm", "cms", "certlist"]
CONTRACT = PLATFORM + ["operation"]
FAMILY = DOMAIN + ["operation"]

# Which folders each folder may include (its own folder is always allowed).
ALLOWED = {
    "common": BOTTOM,
    "platform": PLATFORM,
    "der": PLATFORM,
    "sm": PLATFORM + ["der"],
    "cms": PLATFORM + ["der", "sm"],
    "certlist": PLATFORM,
    "operation": CONTRACT,
    "certstore": FAMILY,
    "usbkey": FAMILY,
    "enroll": FAMILY,
    "extension": FAMILY,
    "http": CONTRACT,
    "host": DOMAIN + ["operation", "http", "certstore", "usbkey", "enroll", "extension"],
}

# Single files with a wider view than their folder: the router is the one place in http/ that
# knows the families.
FILE_ALLOWED = {
    "service/http/router.cpp": ["certstore", "usbkey", "enroll", "extension"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"service/([^/"]+)/')


def main() -> int:
    top = pathlib.Path(__file__).resolve().parent.parent
    failures = []
    for path in sorted((top / "service").rglob("*")):
        if path.suffix not in (".h", ".cpp", ".c") or not path.is_file():
            continue
        rel = path.relative_to(top).as_posix()
        folder = rel.split("/")[1]
        if folder not in ALLOWED:
            failures.append(f"{rel}: folder '{folder}' has no row in the layer table")
            continue
        allowed = set(ALLOWED[folder]) | {folder}
        for pattern, extra in FILE_ALLOWED.items():
            if fnmatch.fnmatch(rel, pattern):
                allowed |= set(extra)
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if match and match.group(1) not in allowed:
                failures.append(f"{rel}:{number}: {folder}/ may not include service/{match.group(1)}/")
    for failure in failures:
        print(failure)
    if failures:
        print(f"{len(failures)} include(s) against the layer direction", file=sys.stderr)
        return 1
    print("layers: every include runs one way")
    return 0


if __name__ == "__main__":
    sys.exit(main())
