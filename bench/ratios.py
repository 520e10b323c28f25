#!/usr/bin/env python3
"""Turns the benchmarks' JSON results into the figures: one line per figure,
`ratio NAME VALUE target TARGET`, and a last summary line. A figure whose
benchmark did not run is reported on stderr as skipped, never given a value.
Also writes the data of the size plot (listing and tick time per size)."""
import json
import os
import sys

UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}

# name, executable, subject run, baseline run, target, what is compared
FIGURES = [
    ("list_plain_10k", "bench_listing", "BM_ListFind/10000/real_time", "BM_ListBaseline/10000/real_time", "1.2", "time"),
    ("list_txn_10k", "bench_txn", "BM_TxnListTransacted/min_time:0.100/repeats:25/real_time",
     "BM_TxnListPlain/min_time:0.100/repeats:25/real_time", "1.1", "time"),
    ("tick_10k", "bench_tick", "BM_Tick/10000/real_time", "BM_TickBaseline/10000/real_time", "1.3", "time"),
    ("scale_tick_100k", "bench_tick", "BM_Tick/100000/real_time", "BM_Tick/10000/real_time", "11", "time"),
    ("txn_create_commit_1k", "bench_txn", "BM_TxnCreateCommit/real_time", "BM_PlainCreateSync/real_time", "1.5", "time"),
    ("txn_rename_commit_1k", "bench_txn", "BM_TxnRenameCommit/real_time", "BM_PlainRenameSync/real_time", "2.0", "time"),
    ("txn_delete_commit_1k", "bench_txn", "BM_TxnDeleteCommit/real_time", "BM_PlainUnlinkSync/real_time", "2.0", "time"),
    ("txn_small", "bench_txn", "BM_TxnSmall/manual_time", "BM_PlainSmallSwap/manual_time", "4", "time"),
    ("txn_fsyncs", "bench_txn", "BM_TxnSyncs/1000/iterations:3", "BM_TxnSyncs/1/iterations:3", "1.0", "syncs"),
    ("commit_fsyncs", "bench_txn", "BM_CommitSyncs/1000/iterations:3", "BM_CommitSyncs/1/iterations:3", "1.0", "syncs"),
    ("rollback_1k", "bench_txn", "BM_TxnRollback1k/iterations:4/manual_time", "BM_TxnMake1k/iterations:4/manual_time", "1.0", "time"),
    ("soak_ticks", "bench_soak", "BM_SoakTicks/iterations:1/real_time", None, "2.0", "soak"),
    ("startup", "bench_startup", "BM_StartVarnel/min_time:2.000/manual_time",
     "BM_StartPlainDialog/min_time:2.000/manual_time", "1.0", "time"),
]
SIZES = [1000, 2000, 5000, 10000, 20000, 50000, 100000]
# The most fsync-class calls a figure of that kind may count for 1,000 changes.
MAX_SYNCS = {"commit_fsyncs": 4, "txn_fsyncs": 4}


class Skip(Exception):
    pass


def load(outdir, exe, reasons):
    path = os.path.join(outdir, exe + ".json")
    if not os.path.exists(path):
        raise Skip(exe + " " + reasons[exe] if exe in reasons else exe + " did not run")
    try:
        with open(path) as f:
            return json.load(f)["benchmarks"]
    except (ValueError, KeyError):
        raise Skip(exe + " wrote no results (it may have crashed; see " + os.path.join(outdir, exe + ".txt") + ")")


def runs(results, name):
    found = [b for b in results if b.get("run_name", b["name"]) == name]
    if not found:
        raise Skip(name + " did not run")
    for b in found:
        if b.get("error_occurred"):
            raise Skip(name + ": " + b.get("error_message", "failed"))
    return found


def median_of(results, name, key):
    found = runs(results, name)
    med = [b for b in found if b.get("aggregate_name") == "median"]
    rows = med or [b for b in found if b.get("run_type", "iteration") == "iteration"]
    values = sorted(b[key] * (UNIT[b["time_unit"]] if key == "real_time" else 1) for b in rows)
    if not values:
        raise Skip(name + " has no value for " + key)
    return values[len(values) // 2]


def figure(outdir, reasons, fig):
    name, exe, subject, baseline, target, kind = fig
    results = load(outdir, exe, reasons)
    if kind == "time":
        return median_of(results, subject, "real_time") / median_of(results, baseline, "real_time"), True
    if kind == "syncs":
        many, one = median_of(results, subject, "syncs"), median_of(results, baseline, "syncs")
        if one <= 0:
            raise Skip("a commit of one change made no fsync-class call through the seam")
        limit = MAX_SYNCS[name]
        print("note %s: %d fsync-class calls for 1,000 changes, %d for one (at most %d allowed)"
              % (name, many, one, limit), file=sys.stderr)
        return many / one, many <= limit
    if kind == "soak":
        run = runs(results, subject)[0]
        if run.get("transacted", 1) != 1:
            print("note soak_ticks: no transaction could be opened; the views listed plainly", file=sys.stderr)
        if run.get("handle_delta", 0) != 0:
            print("note soak_ticks: the handle count changed by %d" % run["handle_delta"], file=sys.stderr)
        if run["fd_delta"] != 0:
            print("note soak_ticks: open descriptors changed by %d" % run["fd_delta"], file=sys.stderr)
            return 999.0, False
        return run["growth_kib"] / 1024.0, True
    raise ValueError(kind)


def notes(outdir, reasons):
    """Side figures that are no target's ratio but tell where the time goes."""
    side = [
        ("startup", "bench_startup", "BM_StartVarnel/min_time:2.000/manual_time",
         "BM_StartBareDialog/min_time:2.000/manual_time", "against a bare empty dialog"),
        ("startup", "bench_startup", "BM_StartVarnel/min_time:2.000/manual_time",
         "BM_StartTextDialog/min_time:2.000/manual_time",
         "against a bare dialog showing one line of text (the font system started)"),
        ("tick_10k", "bench_tick", "BM_Tick/10000/real_time", "BM_TickModelBaseline/10000/real_time",
         "against two QListViews on QStringListModels"),
    ]
    for name, exe, subject, baseline, what in side:
        try:
            r = load(outdir, exe, reasons)
            v = median_of(r, subject, "real_time") / median_of(r, baseline, "real_time")
            print("note %s: %s: %.3f" % (name, what, v), file=sys.stderr)
        except Skip:
            pass


def plot_data(outdir, reasons):
    """n, search, plain listing, tick, tick baseline (milliseconds); '?' where missing."""
    series = [("bench_listing", "BM_ListFind/%d/real_time"), ("bench_listing", "BM_ListBaseline/%d/real_time"),
              ("bench_tick", "BM_Tick/%d/real_time"), ("bench_tick", "BM_TickBaseline/%d/real_time")]
    cache = {}
    lines = ["# entries search_ms plain_listing_ms tick_ms tick_baseline_ms"]
    for n in SIZES:
        row = [str(n)]
        for exe, pattern in series:
            try:
                if exe not in cache:
                    cache[exe] = load(outdir, exe, reasons)
                row.append("%.4f" % (median_of(cache[exe], pattern % n, "real_time") * 1e3))
            except Skip:
                row.append("?")
        lines.append(" ".join(row))
    with open(os.path.join(outdir, "sizes.dat"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    outdir = sys.argv[1]
    reasons = {}
    path = os.path.join(outdir, "reasons.txt")
    if os.path.exists(path):
        for line in open(path):
            exe, _, why = line.rstrip("\n").partition(" ")
            reasons[exe] = why
    measured = met = skipped = 0
    for fig in FIGURES:
        name, target = fig[0], fig[4]
        try:
            value, ok = figure(outdir, reasons, fig)
        except Skip as e:
            print("skipped %s: %s" % (name, e), file=sys.stderr)
            skipped += 1
            continue
        measured += 1
        met += 1 if ok and value <= float(target) else 0
        print("ratio %s %.3f target %s" % (name, value, target))
    notes(outdir, reasons)
    plot_data(outdir, reasons)
    print("summary %d of %d figures measured: %d within target, %d over, %d skipped"
          % (measured, len(FIGURES), met, measured - met, skipped))


if __name__ == "__main__":
    main()
