#!/usr/bin/env python3
"""Checks that the service's layers include one way only.

Every `#include "service/<folder>/..."` line of a file below service/, control/, tools/ or
testing/ must name a folder (or a single header) that the table below lets the including part
see. Data flows host -> http -> families -> operation contract -> domain (der, sm, cms, certlist)
-> platform -> common. The parts beside the service (the control, the tools, the test stand-ins)
have rows of their own. The service never includes the parts beside it, and those include each
other only within themselves. Exits 1 and names each offending line.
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
FAMILIES = ["certstore", "usbkey", "enroll", "extension"]
# What a program standing above the families may use: every layer.
PROGRAM = DOMAIN + ["operation", "http"] + FAMILIES

# What each part may include of service/ (a folder of its own is always allowed). A part is a
# folder of service/, or control/, tools/, testing/ or a folder of testing/ with a row here.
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
    "host": PROGRAM,
    # The port-query control is a library of its own in the browser: platform code at most.
    "control": PLATFORM,
    # The programs beside the service read its tables and stores as the program itself does.
    "tools": PROGRAM,
    # Test fixtures (a service process, streams, a TLS client) stand where the tests stand.
    "testing": PROGRAM,
    # The test PKI writes certificates and keys through the certificate layer alone.
    "testing/pki": PLATFORM,
    # The software USB key implements the SKF interface the USB-key family declares, nothing more.
    "testing/skf_token": PLATFORM + ["usbkey/skf_api.h"],
    # The reference enrolment library implements the interface the enrolment bridge declares and
    # reaches USB keys through the same SKF providers as the USB-key family.
    "testing/merovant": DOMAIN + ["enroll/enroll_library_abi.h", "usbkey"],
    # The sample extension library sees the service only through its C entry points.
    "testing/extension_sample": [],
}

# Single files with a wider view than their folder: the router is the one place in http/ that
# knows the families.
FILE_ALLOWED = {
    "service/http/router.cpp": FAMILIES,
}

# The parts of the tree a file of another part must not include (tests/, fuzz/ and bench/ use
# them all and are not read).
BESIDE = ("control", "tools", "testing")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
READ = ("service", "control", "tools", "testing")


def part_of(rel: str) -> str:
    pieces = rel.split("/")
    if pieces[0] == "service":
        return pieces[1]
    if pieces[0] == "testing" and len(pieces) > 2 and f"testing/{pieces[1]}" in ALLOWED:
        return f"testing/{pieces[1]}"
    return pieces[0]


def allows(allowed: set, included: str) -> bool:
    """Whether `included` (a path below service/) is a folder or header that `allowed` names."""
    folder = included.split("/")[0]
    return folder in allowed or included in allowed


def main() -> int:
    top = pathlib.Path(__file__).resolve().parent.parent
    failures = []
    files = sorted(p for part in READ for p in (top / part).rglob("*"))
    for path in files:
        if path.suffix not in (".h", ".cpp", ".c") or not path.is_file():
            continue
        rel = path.relative_to(top).as_posix()
        if rel.startswith("service/") and rel.count("/") < 2:
            continue
        part = part_of(rel)
        if part not in ALLOWED:
            failures.append(f"{rel}: part '{part}' has no row in the layer table")
            continue
        own = part.split("/")[-1] if rel.startswith("service/") else None
        allowed = set(ALLOWED[part]) | ({own} if own else set())
        for pattern, extra in FILE_ALLOWED.items():
            if fnmatch.fnmatch(rel, pattern):
                allowed |= set(extra)
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            included = match.group(1)
            head, _, rest = included.partition("/")
            if head == "service" and rest and not allows(allowed, rest):
                failures.append(f"{rel}:{number}: {part}/ may not include {included}")
            elif head in BESIDE and rest and head != rel.split("/")[0]:
                failures.append(f"{rel}:{number}: {part}/ may not include {included}")
    for failure in failures:
        print(failure)
    if failures:
        print(f"{len(failures)} include(s) against the layer direction", file=sys.stderr)
        return 1
    print("layers: every include runs one way")
    return 0


if __name__ == "__main__":
    sys.exit(main())
