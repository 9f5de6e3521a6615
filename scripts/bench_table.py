#!/usr/bin/env python3
"""Prints the benchmarks' table from Google Benchmark's JSON output: each figure beside
its reference from the same run, the ratio, the target and whether it is met.
Exits 1 when a target is missed (2 when a benchmark is missing or failed). With
--smoke only the latter counts: a brief run proves the benchmarks run, not the figures."""
import json
import sys

USB_HS = 53.248e6  # bytes per second of bulk data on USB 2.0 high speed
PIPELINE_USB_RATIO = 10.0
PIPELINE_MEMCPY_SHARE = 0.30
REQUEST_SHARE_NS = 1000.0
VOLTS_NS = 1.0
END_P99_NS = 100e6
# The share of a pipeline's time per byte below which the library's own time is not
# told apart from the wobble of two wall-clock figures (whole and device alone).
LIBRARY_TIME_RESOLUTION = 0.03


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        # Repeated runs: the median is judged; a single run stands for itself.
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if b.get("error_occurred"):
            runs[b["run_name"]] = {"error": b.get("error_message", "failed")}
            continue
        runs[b["run_name"]] = b
    return runs


class Table:
    def __init__(self):
        self.rows = []
        self.missed = []
        self.broken = []

    def row(self, name, figure, reference, ratio, target, ok):
        self.rows.append((name, figure, reference, ratio, target, "yes" if ok else "MISSED"))
        if not ok:
            self.missed.append(name)

    def section(self, title):
        self.rows.append((title,))

    def print(self):
        heads = ("figure", "value", "reference (same run)", "ratio", "target", "met")
        widths = [len(h) for h in heads]
        for r in self.rows:
            if len(r) > 1:
                widths = [max(w, len(c)) for w, c in zip(widths, r)]
        line = "| " + " | ".join(h.ljust(w) for h, w in zip(heads, widths)) + " |"
        print(line)
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for r in self.rows:
            if len(r) == 1:
                print("| **" + r[0] + "** |" + " |" * (len(widths) - 1))
            else:
                print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")


def get(runs, table, name):
    b = runs.get(name)
    if b is None or "error" in b:
        table.broken.append(f"{name}: {b['error'] if b else 'not run'}")
        return None
    return b


def main():
    args = sys.argv[1:]
    smoke = "--smoke" in args
    args = [a for a in args if a != "--smoke"]
    runs = load(args[0])
    t = Table()
    cached = get(runs, t, "BM_Memcpy/1048576/real_time")
    memcpy = get(runs, t, "BM_Memcpy/67108864/real_time")
    memcpy_bps = memcpy["bytes_per_second"] if memcpy else float("nan")

    t.section("references")
    if cached:
        t.row("memcpy 1 MiB (in cache)", f"{cached['bytes_per_second'] / 1e6:.0f} MB/s", "-", "-", "-", True)
    t.row("memcpy 64 MiB (the pipelines' reference)", f"{memcpy_bps / 1e6:.0f} MB/s", "-", "-", "-", True)
    t.row("USB 2.0 high speed", f"{USB_HS / 1e6:.3f} MB/s", "-", "-", "-", True)

    t.section("streaming pipelines (instant simulated devices)")
    # Where the simulated device's own share can be had alone, it is shown beside, and
    # the library's own share is worked out from the two: the time a byte takes in the
    # whole pipeline less the time the device alone takes for it, as a rate
    # 1 / (1/whole - 1/device alone). That is the figure the library answers for where
    # the simulated device's own work (the digital stream's FNV-1a checksum, a serial
    # chain of multiplies) caps the whole below the targets.
    pipelines = [
        ("bulk acquisition", "BM_BulkAcquire/33554432/manual_time", None),
        ("continuous callback, 64 KiB buffers", "BM_ContinuousCallback/67108864/manual_time", None),
        ("continuous callback, 1 MiB buffers", "BM_ContinuousCallback1MiB/67108864/manual_time", None),
        ("ring read-back in volts", "BM_RingReadData/262144/real_time", None),
        ("D/A stream (digital-stream board)", "BM_DacStream/1048576/real_time", "BM_HostDacStream/1048576/real_time"),
        ("digital stream read", "BM_DioStream/1/1048576/real_time", "BM_HostDioStream/1/1048576/real_time"),
        ("digital stream write", "BM_DioStream/0/1048576/real_time", "BM_HostDioStream/0/1048576/real_time"),
    ]
    shares = []
    for label, name, device in pipelines:
        b = get(runs, t, name)
        if not b:
            continue
        alone = get(runs, t, device) if device else None
        bps = b["bytes_per_second"]
        usb, share = bps / USB_HS, bps / memcpy_bps
        reference = f"USB {USB_HS / 1e6:.1f}; memcpy {memcpy_bps / 1e6:.0f} MB/s"
        if alone:
            reference += f"; simulated device alone {alone['bytes_per_second'] / 1e6:.0f} MB/s"
            shares.append((label, bps, alone["bytes_per_second"]))
        t.row(label, f"{bps / 1e6:.0f} MB/s", reference,
              f"{usb:.1f}x USB; {100 * share:.0f}% memcpy", ">= 10x USB and >= 30% memcpy",
              usb >= PIPELINE_USB_RATIO and share >= PIPELINE_MEMCPY_SHARE)

    if shares:
        t.section("the library's own share of those pipelines: 1 / (1/whole - 1/simulated device alone)")
    for label, whole, alone in shares:
        own_time = 1.0 / whole - 1.0 / alone  # seconds a byte in the library
        reference = f"whole {whole / 1e6:.0f} MB/s; simulated device alone {alone / 1e6:.0f} MB/s"
        if own_time <= LIBRARY_TIME_RESOLUTION / whole:
            # Below what two wall-clock figures can tell apart: only a bound is known.
            bound = whole / LIBRARY_TIME_RESOLUTION
            usb, share = bound / USB_HS, bound / memcpy_bps
            t.row(f"{label}: library", f"> {bound / 1e6:.0f} MB/s (its time under "
                  f"{100 * LIBRARY_TIME_RESOLUTION:.0f}% of the whole's)", reference,
                  f"> {usb:.1f}x USB; > {100 * share:.0f}% memcpy", ">= 10x USB and >= 30% memcpy",
                  usb >= PIPELINE_USB_RATIO and share >= PIPELINE_MEMCPY_SHARE)
            continue
        own = 1.0 / own_time
        usb, share = own / USB_HS, own / memcpy_bps
        t.row(f"{label}: library", f"{own / 1e6:.0f} MB/s", reference,
              f"{usb:.1f}x USB; {100 * share:.0f}% memcpy", ">= 10x USB and >= 30% memcpy",
              usb >= PIPELINE_USB_RATIO and share >= PIPELINE_MEMCPY_SHARE)

    t.section("recording (the HDF5 writer, counts)")
    # Built only where the recording library is (libhdf5 and libzip installed).
    for label, name in (("HDF5, 64 KiB blocks", "BM_RecordHdf5Counts/65536/real_time"),
                        ("HDF5, 1 MiB blocks", "BM_RecordHdf5Counts/1048576/real_time")):
        if name not in runs:
            continue
        b = get(runs, t, name)
        if not b:
            continue
        bps = b["bytes_per_second"]
        t.row(label, f"{bps / 1e6:.0f} MB/s", f"USB {USB_HS / 1e6:.1f}; memcpy {memcpy_bps / 1e6:.0f} MB/s",
              f"{bps / USB_HS:.1f}x USB", ">= 10x USB", bps / USB_HS >= PIPELINE_USB_RATIO)

    t.section("vendor requests, p50 (library = whole call - simulated host's call)")
    for request in ("GenericVendorRead", "DIO_ReadAll", "CTR_8254Read"):
        for arg, path in ((0, "winusb"), (1, "legacy")):
            whole = get(runs, t, f"BM_{request}/{arg}")
            host = get(runs, t, f"BM_Host{request}/{arg}")
            if not whole or not host:
                continue
            own = whole["p50_ns"] - host["p50_ns"]
            allocs = whole["allocs_per_call"] - host["allocs_per_call"]
            t.row(f"{request} {path}: library", f"{own:.0f} ns, {allocs:.2f} allocs",
                  f"simulator {host['p50_ns']:.0f} ns, {host['allocs_per_call']:.2f} allocs; whole {whole['p50_ns']:.0f} ns",
                  f"{own / host['p50_ns']:.2f}x simulator", f"<= {REQUEST_SHARE_NS:.0f} ns, 0 allocs",
                  own <= REQUEST_SHARE_NS and allocs < 0.01)

    t.section("counts to volts")
    volts = [("per-channel ranges", "BM_CountsToVolts"), ("ring read-back (ADC_ReadData, CPU time)", "BM_RingReadData/262144")]
    for label, name in volts:
        b = get(runs, t, name)
        if not b:
            continue
        if b.get("items_per_second", 0) <= 0:
            # A brief run can meet only reads that the writer lapped: they move nothing.
            t.row(label, "no samples moved", f"{b.get('lapped_reads', 0):.0f} reads lapped", "-",
                  "<= 1 ns/sample", False)
            continue
        ns = 1e9 / b["items_per_second"]
        t.row(label, f"{ns:.2f} ns/sample", f"memcpy {8e9 / memcpy_bps:.2f} ns per 8 bytes",
              f"{ns / (8e9 / memcpy_bps):.1f}x memcpy", "<= 1 ns/sample", ns <= VOLTS_NS)

    t.section("end / close / abort to return")
    ends = [("ADC_BulkContinuousEnd", "BM_ADC_BulkContinuousEnd/iterations:100/manual_time"),
            ("ADC_BulkAbort", "BM_ADC_BulkAbort/iterations:100/manual_time"),
            ("DACOutputClose (queued, 4 frames)", "BM_DACOutputClose/4/iterations:100/manual_time"),
            ("DIO_StreamClose", "BM_DIO_StreamClose/iterations:100/manual_time")]
    for label, name in ends:
        b = get(runs, t, name)
        if not b:
            continue
        t.row(label, f"p50 {b['p50_ns'] / 1e6:.3f} ms, p99 {b['p99_ns'] / 1e6:.3f} ms", "-",
              f"{b['p99_ns'] / END_P99_NS:.3f} of limit", "p99 <= 100 ms", b["p99_ns"] <= END_P99_NS)

    t.print()
    if t.broken:
        print("\nbenchmarks that did not run:\n  " + "\n  ".join(t.broken))
        return 2
    if t.missed:
        print("\ntargets missed: " + ", ".join(t.missed))
        return 0 if smoke else 1
    print("\nevery target met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
