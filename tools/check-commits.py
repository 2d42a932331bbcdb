#!/usr/bin/env python3
"""Checks the shape of commit messages.

A commit's message is a subject of at most 72 characters, a blank line, and a body that says why
the change was made. Merge commits need only the subject. History before FIRST_CHECKED is left as
it is (it cannot be rewritten on a shared branch).

  tools/check-commits.py                 every commit on HEAD after FIRST_CHECKED
  tools/check-commits.py --message FILE  one message, as the commit-msg hook hands it over

Exits 1 and names each message that breaks the rule.
"""
import subprocess
import sys

# The last commit made before the rule was kept; everything after it is checked.
FIRST_CHECKED = "fef9cccb9c2325f70874d26d68df051d3adb177a"
SUBJECT_LIMIT = 72


def problems(message: str, merge: bool) -> list[str]:
    lines = [line for line in message.splitlines() if not line.startswith("#")]
    while lines and not lines[-1].strip():
        lines.pop()
    if not lines or not lines[0].strip():
        return ["no subject"]
    found = []
    if len(lines[0]) > SUBJECT_LIMIT:
        found.append(f"subject of {len(lines[0])} characters (at most {SUBJECT_LIMIT})")
    if merge:
        return found
    if len(lines) < 3 or lines[1].strip():
        found.append("no blank line and body after the subject (the body says why)")
    return found


def git(*args: str) -> str:
    return subprocess.run(["git", *args], check=True, capture_output=True, text=True).stdout


def main() -> int:
    if len(sys.argv) == 3 and sys.argv[1] == "--message":
        merging = subprocess.run(["git", "rev-parse", "-q", "--verify", "MERGE_HEAD"], capture_output=True).returncode == 0
        with open(sys.argv[2], encoding="utf-8") as handle:
            found = problems(handle.read(), merge=merging)
        for problem in found:
            print(f"commit message: {problem}", file=sys.stderr)
        return 1 if found else 0
    try:
        git("cat-file", "-e", FIRST_CHECKED + "^{commit}")
    except subprocess.CalledProcessError:
        print(f"commits: {FIRST_CHECKED} is not in this clone's history; nothing to check")
        return 0
    failures = []
    for line in git("rev-list", "--format=%H %P", "--no-commit-header", f"{FIRST_CHECKED}..HEAD").splitlines():
        commit, *parents = line.split()
        message = git("log", "-1", "--format=%B", commit)
        for problem in problems(message, merge=len(parents) > 1):
            failures.append(f"{commit[:12]} {message.splitlines()[0][:60]!r}: {problem}")
    for failure in failures:
        print(failure)
    if failures:
        print(f"{len(failures)} commit message(s) out of shape", file=sys.stderr)
        return 1
    print("commits: every message has a short subject and a body")
    return 0


if __name__ == "__main__":
    sys.exit(main())
