"""Turns the measurements of bench/run into bench/RESULTS.md (medians and ratios)."""
import json
import os
import platform
import sys

results, sizes, command = sys.argv[1], [int(n) for n in sys.argv[2].split()], sys.argv[3]


def median(name):
    with open(os.path.join(results, name + ".json")) as f:
        return json.load(f)["results"][0]["median"]


def number(name):
    with open(os.path.join(results, name + ".txt")) as f:
        return int(f.read().strip())


def row(*cells):
    return "| " + " | ".join(str(c) for c in cells) + " |"


out = ["# Benchmark results", "",
       f"Command: `{command}` on {os.cpu_count()} cores (`nproc`), {platform.machine()}.",
       "Medians of the runs; ratios are kavri's time over the peer's, measured in the same run,",
       "the compared commands timed in turn, round after round, so that the machine's drift falls",
       "on all of them alike.", ""]

out += ["## W1 learn (`kavri -f x < corpus`)", "",
        row("lines", "kavri s", "sorted-vector s", "hash-map s", "kavri/sorted", "kavri/hash"),
        row("---", "---", "---", "---", "---", "---")]
for n in sizes:
    k, s, h = median(f"w1-kavri-{n}"), median(f"w1-sorted-{n}"), median(f"w1-hash-{n}")
    out.append(row(n, f"{k:.3f}", f"{s:.3f}", f"{h:.3f}", f"{k / s:.2f}", f"{k / h:.2f}"))

out += ["", "## W2 load and save (`kavri < /dev/null` on W1's memory)", "",
        row("lines", "file MB", "kavri s", "libxml2 s", "pugixml s", "kavri/libxml2", "kavri/pugixml",
            "kavri MiB", "pugixml MiB", "libxml2 MiB", "mem kavri/pugixml"),
        row(*["---"] * 11)]
for n in sizes:
    k, l, p = median(f"w2-kavri-{n}"), median(f"w2-libxml2-{n}"), median(f"w2-pugixml-{n}")
    mk, mp, ml = number(f"w2-mem-kavri-{n}"), number(f"w2-mem-pugixml-{n}"), number(f"w2-mem-libxml2-{n}")
    out.append(row(n, f"{number(f'w2-bytes-{n}') / 1e6:.1f}", f"{k:.3f}", f"{l:.3f}", f"{p:.3f}",
                   f"{k / l:.2f}", f"{k / p:.2f}", f"{mk / 1024:.1f}", f"{mp / 1024:.1f}",
                   f"{ml / 1024:.1f}", f"{mk / mp:.2f}"))

if os.path.exists(os.path.join(results, "w2shm-kavri-100000.json")):
    k, l, p = (median(f"w2shm-{who}-100000") for who in ("kavri", "libxml2", "pugixml"))
    out += ["", "kavri's save replaces its file durably (a temporary file, fsync, then a rename over",
            "the old file); the peers just write theirs. The same round trip at 100,000 on tmpfs,",
            "where none of that waits for a disk:", "",
            row("lines", "kavri s", "libxml2 s", "pugixml s", "kavri/libxml2", "kavri/pugixml"),
            row(*["---"] * 6),
            row(100000, f"{k:.3f}", f"{l:.3f}", f"{p:.3f}", f"{k / l:.2f}", f"{k / p:.2f}")]

with open(os.path.join(results, "similarity.json")) as f:
    # The median of each kernel's repetitions, ms -> s (the plain runs when there is no median).
    runs = json.load(f)["benchmarks"]
    medians = [b for b in runs if b.get("aggregate_name") == "median"]
    bench = {b.get("run_name", b["name"]): b["real_time"] / 1000.0 for b in medians or runs}
scan = bench.get("BM_ScanStringsAreSimilar")
out += ["", "## W3 answer (100 entries, sentences of 20 to 70 bytes)", "",
        "The similarity scan alone, 100 entries against 100,000 sentences (Google Benchmark):", "",
        row("kernel", "s", "kavri/kernel"), row("---", "---", "---")]
for name, label in [("BM_ScanStringsAreSimilar", "kavri StringsAreSimilar"),
                    ("BM_ScanBitParallel", "bit-parallel Levenshtein, cut off"),
                    ("BM_ScanEdlib", "edlib, k = threshold - 1")]:
    if name in bench:
        out.append(row(label, f"{bench[name]:.3f}", f"{scan / bench[name]:.2f}"))
out += ["", "Whole answers in reply mode (run with 100 entries less the same run with no entry):", "",
        row("sentences", "100 answers s", "per answer ms", "answers/scan"), row("---", "---", "---", "---")]
for n in sizes:
    answers = median(f"w3-answer-{n}") - median(f"w3-idle-{n}")
    line = [n, f"{answers:.3f}", f"{answers * 10:.2f}"]
    line.append(f"{answers / scan:.2f}" if n == 100000 and scan else "")
    out.append(row(*line))
lo, hi = sizes[0], sizes[-1]
if hi > lo:
    def growth(name):
        return median(f"{name}-{hi}") / median(f"{name}-{lo}")
    answers = lambda n: median(f"w3-answer-{n}") - median(f"w3-idle-{n}")
    out += ["", f"## Growth from {lo} to {hi} ({hi / lo:.0f}x the input)", "",
            row("workload", "time ratio", "per input unit"), row("---", "---", "---"),
            row("W1 learn, kavri", f"{growth('w1-kavri'):.1f}x", f"{growth('w1-kavri') / (hi / lo):.2f}"),
            row("W1 learn, sorted-vector floor", f"{growth('w1-sorted'):.1f}x",
                f"{growth('w1-sorted') / (hi / lo):.2f}"),
            row("W2 load and save, kavri", f"{growth('w2-kavri'):.1f}x", f"{growth('w2-kavri') / (hi / lo):.2f}"),
            row("W3 100 answers, kavri", f"{answers(hi) / answers(lo):.1f}x",
                f"{answers(hi) / answers(lo) / (hi / lo):.2f}")]
    out += ["", "A per-unit figure near 1 is linear growth; learning into sorted tables is quadratic in",
            "the number of distinct sentences (each new one is inserted into a sorted array), for the",
            "reference floor as for kavri."]
if 100000 in sizes:
    w1 = median("w1-kavri-100000") / median("w1-sorted-100000")
    w2l = median("w2-kavri-100000") / median("w2-libxml2-100000")
    w2p = median("w2-kavri-100000") / median("w2-pugixml-100000")
    mem = number("w2-mem-kavri-100000") / number("w2-mem-pugixml-100000")
    answers = (median("w3-answer-100000") - median("w3-idle-100000")) / scan if scan else 0
    kernel = scan / bench["BM_ScanBitParallel"] if scan and "BM_ScanBitParallel" in bench else 0
    targets = [("W1 learn at 100,000 lines, kavri / sorted-vector learner", w1, 2.0),
               ("W2 load and save at 100,000, kavri / libxml2", w2l, 1.0),
               ("W2 load and save at 100,000, kavri / pugixml", w2p, 3.0),
               ("W2 peak memory at 100,000, kavri / pugixml", mem, 3.0),
               ("W3 scan, kavri / bit-parallel reference", kernel, 1.0),
               ("W3 whole answers / scan alone", answers, 1.5)]
    out += ["", "## Targets", "", row("figure", "measured", "target", "met"), row("---", "---", "---", "---")]
    for label, value, limit in targets:
        out.append(row(label, f"{value:.2f}", f"at most {limit:g}", "yes" if value <= limit else "no"))
print("\n".join(out))
