#!/usr/bin/env python3
"""Instruction and system-call counts of the hot paths, beside their baselines.

Runs build/bench/kavrix_instructions under valgrind's callgrind (instructions of user
space, repeatable for the same binary and input whatever else the machine does) and
under strace (system calls). Prints one table; exits 1 when a figure exceeds its
baseline by more than the tolerance (5%), so that a change that makes a hot path
dearer updates bench/instruction_baselines.json in the same commit.

  counts.py BINARY BASELINES [--update] [--only CASE,...]
"""
import json
import os
import re
import subprocess
import sys
import tempfile

TOLERANCE = 0.05

# How each figure is taken. "diff": the program zeroes the counters before its n
# operations and dumps them after; two runs (n1, n2) give the cost of one unit without
# what the first operation sets up. "ratio": collection is toggled on in the functions
# named (the paths of worker threads whose amount of read-ahead the scheduler decides)
# and the count is divided by the units the program reports.
ACQ = ["--toggle-collect=kavrix::TADCContAcqWorker::ReadInto*",
       "--toggle-collect=kavrix::TADCContBufWorker::Deliver*"]
CASES = [
    # name, what one unit is, method, n1, n2, callgrind options
    ("vendor_winusb", "request", "diff", 100, 200, []),
    ("vendor_legacy", "request", "diff", 100, 200, []),
    ("dio_readall", "call", "diff", 100, 200, []),
    ("counts_to_volts", "sample", "diff", 1 << 14, 1 << 15, []),
    # The ring's read-back: only the taking out of the scans (conversion and copy to the
    # caller), not the read's wait for the ring's writer, which follows the scheduling.
    ("ring_read", "sample", "diff", 2, 4, ["--collect-atstart=no", "--toggle-collect=kavrix::ReadOutScans*"]),
    ("continuous", "byte", "ratio", 64, 64, ["--collect-atstart=no"] + ACQ),
    ("continuous_16ch", "byte", "ratio", 64, 64, ["--collect-atstart=no"] + ACQ),
    ("dac_frame", "point", "diff", 2, 4, []),
    ("dio_write", "point", "diff", 2, 4, []),
    ("dio_read", "point", "diff", 2, 4, []),
]
# System calls per unit, for the paths whose time is mostly the kernel's.
# name, n1, n2, units per figure, its name (a frame: 16 Ki points). The D/A path maps
# and unmaps one more block each time its total doubles (something on it grows with
# the points sent): n2 = 2 n1 takes one such step whatever n1 is.
SYSCALL_CASES = [("vendor_winusb", 100, 200, 1, "request"), ("vendor_legacy", 100, 200, 1, "request"),
                 ("dio_readall", 100, 200, 1, "call"), ("dac_frame", 8, 16, 16384, "frame of 16 Ki points"),
                 ("dio_write", 8, 16, 16384, "frame of 16 Ki points"), ("dio_read", 8, 16, 16384, "frame of 16 Ki points")]


# Printed beside their baselines but not held to them (none at present): a figure that
# does not repeat for the same binary.
UNGATED = set()


def units_of(stdout):
    m = re.search(r"^units (\d+)$", stdout, re.M)
    if not m:
        raise RuntimeError("the program reported no units:\n" + stdout)
    return int(m.group(1))


def callgrind(binary, case, n, options):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "cg.out")
        run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, "--dump-instr=no"]
                             + options + [binary, case, str(n)], capture_output=True, text=True)
        if run.returncode != 0:
            raise RuntimeError(f"{case} {n} failed:\n{run.stderr[-2000:]}")
        # A dump taken by the program itself (the measured region), else the whole run's.
        dumped = out + ".1"
        path = dumped if os.path.exists(dumped) else out
        with open(path) as f:
            text = f.read()
        m = re.search(r"^(?:summary|totals): (\d+)", text, re.M)
        return int(m.group(1)), units_of(run.stdout)


def syscalls(binary, case, n):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "strace.txt")
        run = subprocess.run(["strace", "-f", "-c", "-o", out, binary, case, str(n)], capture_output=True, text=True)
        if run.returncode != 0:
            raise RuntimeError(f"strace {case} {n} failed:\n{run.stderr[-2000:]}")
        with open(out) as f:
            total = [line for line in f if line.rstrip().endswith("total")]
        # "100.00  0.000123  1  456  7  total": the calls are the 4th column.
        return int(total[-1].split()[3]), units_of(run.stdout)


def measure(binary, only):
    figures = {}
    for name, unit, method, n1, n2, options in CASES:
        if only and name not in only:
            continue
        if method == "diff":
            (i1, u1), (i2, u2) = callgrind(binary, name, n1, options), callgrind(binary, name, n2, options)
            value = (i2 - i1) / (u2 - u1)
        else:
            i, u = callgrind(binary, name, n1, options)
            value = i / u
        figures[f"instructions/{name}"] = (value, f"instructions per {unit}")
    for name, n1, n2, scale, unit in SYSCALL_CASES:
        if only and name not in only:
            continue
        (s1, u1), (s2, u2) = syscalls(binary, name, n1), syscalls(binary, name, n2)
        figures[f"syscalls/{name}"] = ((s2 - s1) / (u2 - u1) * scale, f"system calls per {unit}")
    return figures


def main():
    args = sys.argv[1:]
    update = "--update" in args
    only = set()
    if "--only" in args:
        only = set(args[args.index("--only") + 1].split(","))
    if "--only" in args:
        del args[args.index("--only"):args.index("--only") + 2]
    binary, baselines_path = [a for a in args if not a.startswith("--")][:2]
    baselines = {}
    if os.path.exists(baselines_path):
        with open(baselines_path) as f:
            baselines = json.load(f)
    figures = measure(binary, only)
    failed = []
    print(f"{'figure':32} {'now':>12} {'baseline':>12} {'change':>8}  unit")
    for key, (value, unit) in figures.items():
        base = baselines.get(key, {}).get("value")
        if base is None:
            change, verdict = "", "new"
        else:
            delta = (value - base) / base if base else 0.0
            change = f"{delta:+.1%}"
            verdict = "FAIL" if delta > TOLERANCE else ""
            if verdict and key in UNGATED:
                verdict = "(not gated: depends on scheduling)"
            elif verdict:
                failed.append(key)
        shown = f"{base:12.4g}" if base is not None else f"{'-':>12}"
        print(f"{key:32} {value:12.4g} {shown} {change:>8}  {unit} {verdict}")
    if update:
        for key, (value, unit) in figures.items():
            baselines[key] = {"value": round(value, 4), "unit": unit}
        with open(baselines_path, "w") as f:
            json.dump(baselines, f, indent=2, sort_keys=True)
            f.write("\n")
        print(f"baselines written to {baselines_path}")
        return 0
    if failed:
        print(f"more than {TOLERANCE:.0%} above the baseline: " + ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
