#!/usr/bin/env python3
"""Checks that every namespace a source file opens names the folder the file lives in.

A file below service/<folder>/ declares its code in quilmark::<folder> (or a namespace nested
below it, such as quilmark::platform::crypt); service/common/, the bottom that every layer
shares, declares its code in quilmark itself, so that no other layer has to name it. The other
folders with a namespace of their own are in the table below. Anonymous namespaces, namespace
aliases and using-directives are not openings and are not checked. Exits 1 and names each
offending opening.
"""
import pathlib
import re
import sys

# Folders (relative to the top) whose files declare their code in one namespace; the longest
# matching folder wins. Every other folder below service/ is derived: quilmark::<folder>.
NAMESPACES = {
    "service/common": "quilmark",
    "control": "quilmark::control",
    "testing": "quilmark::testing",
    "testing/skf_token": "quilmark::skftoken",
    "testing/merovant": "merovant",  # the enrolment library's stand-in, a library of its own
    "tools/quilmark-certs": "quilmark::certs",
}

# Single files whose namespace is settled elsewhere, with the namespace they may open.
FILE_ALLOWED = {
    # Base64 moves to common/'s namespace with its callers.
    "service/common/base64.h": "quilmark::certstore",
    "service/common/base64.cpp": "quilmark::certstore",
}

SOURCE = (".h", ".cpp", ".c")
ROOTS = ("service", "control", "testing", "tools")
TOKEN = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\''
    r"|\bnamespace\s+([A-Za-z_][\w:]*)?\s*(\{|=)|[{}]",
    re.S,
)


def expected_namespace(rel: str) -> str | None:
    if rel in FILE_ALLOWED:
        return FILE_ALLOWED[rel]
    parts = rel.split("/")
    for depth in range(len(parts) - 1, 0, -1):
        folder = "/".join(parts[:depth])
        if folder in NAMESPACES:
            return NAMESPACES[folder]
    if parts[0] == "service" and len(parts) > 2:
        return f"quilmark::{parts[1]}"
    return None


def openings(text: str):
    """Yields (line, full name) of each named namespace the text opens."""
    stack: list[str | None] = []  # the enclosing namespace of each open brace, None for others
    for match in TOKEN.finditer(text):
        token = match.group(0)
        if token.startswith(("//", "/*", '"', "'", "R")):
            continue
        if match.group(3) == "=":
            continue  # an alias
        if match.group(3) == "{":
            outer = next((name for name in reversed(stack) if name is not None), "")
            name = match.group(2)
            if name is None:  # anonymous: keeps the enclosing name
                stack.append(outer)
                continue
            full = f"{outer}::{name}" if outer else name
            stack.append(full)
            yield text.count("\n", 0, match.start()) + 1, full
        elif token == "{":
            stack.append(None)
        elif token == "}" and stack:
            stack.pop()


def main() -> int:
    top = pathlib.Path(__file__).resolve().parent.parent
    service_folders = {p.name for p in (top / "service").iterdir() if p.is_dir()}
    failures = []
    paths = [p for root in ROOTS for p in (top / root).rglob("*")]
    for path in sorted(paths):
        if path.suffix not in SOURCE or not path.is_file():
            continue
        rel = path.relative_to(top).as_posix()
        expected = expected_namespace(rel)
        if expected is None:
            continue
        for line, name in openings(path.read_text(encoding="utf-8")):
            inside = name == expected or name.startswith(expected + "::")
            if inside and expected == "quilmark":
                # the bottom namespace holds the others: a folder's namespace is not common/'s
                inside = name.split("::")[1] not in service_folders if "::" in name else True
            if not inside:
                failures.append(f"{rel}:{line}: opens {name}, its folder's namespace is {expected}")
    for failure in failures:
        print(failure)
    if failures:
        print(f"{len(failures)} namespace(s) that do not follow their folder", file=sys.stderr)
        return 1
    print("namespaces: every file's namespace follows its folder")
    return 0


if __name__ == "__main__":
    sys.exit(main())
