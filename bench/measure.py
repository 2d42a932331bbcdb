#!/usr/bin/env python3
"""Helpers of the benchmark rows (bench/common.sh calls them).

  measure.py run [-o FILE] CMD [ARG ...]
      Runs CMD (its standard output to FILE, else thrown away) and prints "cpu peak wall": its
      user + system CPU seconds and its peak resident memory in KiB, as the kernel accounts them
      for the finished process, and the elapsed seconds. Exits 1 when CMD fails.
  measure.py row MEASURE DECIMALS SERVICE ANCHOR LABEL
      One line of bench/table.sh from the figures of interleaved rounds: SERVICE and ANCHOR are
      blank-separated figures, one per round, in the same order. Prints the measure, the
      service's "min / median", the anchor's "min / median (LABEL)" and the ratio service /
      anchor taken round by round, as "min / median".
"""
import os
import statistics
import sys
import time


def run(argv):
    out = os.devnull
    if argv[:1] == ["-o"]:
        out, argv = argv[1], argv[2:]
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        fd = os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.dup2(fd, 1)
        try:
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        print(f"{' '.join(argv)} failed", file=sys.stderr)
        return 1
    print(f"{usage.ru_utime + usage.ru_stime:.4f} {usage.ru_maxrss} {wall:.4f}")
    return 0


def row(argv):
    measure, decimals, service, anchor, label = argv
    places = int(decimals)
    ours = [float(x) for x in service.split()]
    theirs = [float(x) for x in anchor.split()]
    if not ours or len(ours) != len(theirs):
        print(f"{measure}: {len(ours)} service figures, {len(theirs)} anchor figures",
              file=sys.stderr)
        return 1

    def pair(values, digits):
        return f"{min(values):.{digits}f} / {statistics.median(values):.{digits}f}"

    ratios = [a / b for a, b in zip(ours, theirs) if b > 0]
    ratio = pair(ratios, 2) if len(ratios) == len(ours) else "n/a"
    print(f"{measure}\t{pair(ours, places)}\t{pair(theirs, places)} ({label})\t{ratio}")
    return 0


if __name__ == "__main__":
    verb, rest = sys.argv[1], sys.argv[2:]
    sys.exit(run(rest) if verb == "run" else row(rest))
