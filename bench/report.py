"""Turns the measurements of bench/run into bench/RESULTS.md (medians and ratios)."""
import json
import os
import platform
import sys

results, sizes, command = sys.argv[1], [int(n) for n in sys.argv[2].split()], sys.argv[3]
cores = os.cpu_count() or 1
scan_threads = min(cores, 8)


def has(name):
    return os.path.exists(os.path.join(results, name + ".json"))


def median(name):
    with open(os.path.join(results, name + ".json")) as f:
        return json.load(f)["results"][0]["median"]


def number(name):
    with open(os.path.join(results, name + ".txt")) as f:
        return int(f.read().strip())


def row(*cells):
    return "| " + " | ".join(str(c) for c in cells) + " |"


def answers(n):
    """Seconds of the 100 answers alone at n sentences (the run less the run without entries)."""
    return median(f"w3-answer-{n}") - median(f"w3-idle-{n}")


out = ["# Benchmark results", "",
       f"Command: `{command}` on {cores} cores (`nproc`), {platform.machine()}.",
       "Medians of the runs; ratios are kavri's time over the peer's, measured in the same run,",
       "the compared commands timed in turn, round after round, so that the machine's drift falls",
       "on all of them alike.", ""]

out += ["## W1 learn (`kavri -f x < corpus`)", "",
        row("lines", "kavri s", "sorted-vector s", "hash-map s", "kavri/sorted", "kavri/hash"),
        row("---", "---", "---", "---", "---", "---")]
for n in sizes:
    k, h = median(f"w1-kavri-{n}"), median(f"w1-hash-{n}")
    s = median(f"w1-sorted-{n}") if has(f"w1-sorted-{n}") else None
    out.append(row(n, f"{k:.3f}", f"{s:.3f}" if s else "not run", f"{h:.3f}",
                   f"{k / s:.2f}" if s else "", f"{k / h:.2f}"))
out += ["", "The sorted-vector learner keeps both tables sorted on every insert, which is quadratic in",
        "the distinct sentences; it is not run above 300,000 lines. The hash learner keeps each",
        "sentence once in a hash table, its reply list as references in first-learned order, and",
        "a hash index beside each list longer than 8 replies."]
w1_shm_sizes = [n for n in sizes if has(f"w1shm-kavri-{n}")]
if w1_shm_sizes:
    out += ["", "kavri's last save replaces its file durably (fsync, then a rename); the reference just",
            "writes it. The same learning on tmpfs, where that waits for no disk:", "",
            row("lines", "kavri s", "kavri-mem learn s", "hash-map s", "kavri/hash", "kavri-mem/hash",
                "kavri MiB", "kavri-mem MiB", "hash-map MiB", "mem kavri/hash", "mem kavri-mem/hash"),
            row(*["---"] * 11)]
    for n in w1_shm_sizes:
        k, m, h = (median(f"w1shm-{who}-{n}") for who in ("kavri", "mem", "hash"))
        rk, rm, rh = (number(f"w1shm-rss-{who}-{n}") for who in ("kavri", "mem", "hash"))
        out.append(row(n, f"{k:.3f}", f"{m:.3f}", f"{h:.3f}", f"{k / h:.2f}", f"{m / h:.2f}",
                       f"{rk / 1024:.1f}", f"{rm / 1024:.1f}", f"{rh / 1024:.1f}", f"{rk / rh:.2f}",
                       f"{rm / rh:.2f}"))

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

shm_sizes = [n for n in sizes if has(f"w2shm-kavri-{n}")]
if shm_sizes:
    out += ["", "kavri's save replaces its file durably (a temporary file, fsync, then a rename over",
            "the old file); the peers just write theirs. The same round trip on tmpfs, where none of",
            "that waits for a disk:", "",
            row("lines", "kavri s", "libxml2 s", "pugixml s", "kavri/libxml2", "kavri/pugixml",
                "kavri MiB", "pugixml MiB", "mem kavri/pugixml"),
            row(*["---"] * 9)]
    for n in shm_sizes:
        k, l, p = (median(f"w2shm-{who}-{n}") for who in ("kavri", "libxml2", "pugixml"))
        mk, mp = number(f"w2shm-mem-kavri-{n}"), number(f"w2shm-mem-pugixml-{n}")
        out.append(row(n, f"{k:.3f}", f"{l:.3f}", f"{p:.3f}", f"{k / l:.2f}", f"{k / p:.2f}",
                       f"{mk / 1024:.1f}", f"{mp / 1024:.1f}", f"{mk / mp:.2f}"))

with open(os.path.join(results, "similarity.json")) as f:
    # The median of each kernel's repetitions, ms -> s (the plain runs when there is no median).
    runs = json.load(f)["benchmarks"]
    medians = [b for b in runs if b.get("aggregate_name") == "median"]
    bench = {b.get("run_name", b["name"]): b["real_time"] / 1000.0 for b in medians or runs}
out += ["", "## W3 answer (100 entries, sentences of 20 to 70 bytes)", "",
        "The similarity scan alone on one core, 10,000,000 pairs per run: 100 entries against",
        "100,000 sentences, 10 against 1,000,000 (Google Benchmark):", "",
        row("kernel", "keys", "s", "kavri/kernel"), row("---", "---", "---", "---")]
for keys in (100000, 1000000):
    scan = bench.get(f"BM_ScanStringsAreSimilar/{keys}")
    for name, label in [("BM_ScanStringsAreSimilar", "kavri StringsAreSimilar"),
                        ("BM_ScanBitParallel", "bit-parallel Levenshtein, cut off"),
                        ("BM_ScanEdlib", "edlib, k = threshold - 1")]:
        value = bench.get(f"{name}/{keys}")
        if value and scan:
            out.append(row(label, keys, f"{value:.3f}", f"{scan / value:.2f}"))


def reference_per_answer(n):
    """The single-core reference scan of one answer at n sentences, from the kernel benchmark."""
    keys = 1000000 if n >= 1000000 else 100000
    value = bench.get(f"BM_ScanBitParallel/{keys}")
    return value / (10000000 / keys) * (n / keys) if value else None


largest = sizes[-1]
out += ["", f"Whole answers in reply mode (run with 100 entries less the same run with no entry); the",
        f"scan over min(cores, 8) = {scan_threads} threads. The bound is the single-core reference",
        f"scan of one answer divided by {scan_threads}:", "",
        row("sentences", "100 answers s", "per answer ms", "reference / threads ms", "answer/bound"),
        row("---", "---", "---", "---", "---")]
for n in sizes:
    per = answers(n) * 10
    ref = reference_per_answer(n)
    bound = ref * 1000 / scan_threads if ref else None
    out.append(row(n, f"{answers(n):.3f}", f"{per:.2f}", f"{bound:.2f}" if bound else "",
                   f"{per / bound:.2f}" if bound else ""))
if has(f"w3-single-{largest}"):
    single = median(f"w3-single-{largest}") - median(f"w3-idle-{largest}")
    out += ["", f"At {largest} sentences with KAVRI_THREADS=1: {single * 10:.2f} ms per answer "
            f"({single / answers(largest):.1f}x the threaded answer)."]



def google_medians(name):
    """The median real time of each benchmark of a Google Benchmark JSON file, in ms."""
    path = os.path.join(results, name)
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    medians = [b for b in runs if b.get("aggregate_name") == "median"] or runs
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    return {b.get("run_name", b["name"]).replace("/real_time", ""):
            b["real_time"] * scale[b.get("time_unit", "ns")] for b in medians}


def long_entries():
    """The W4 section: long entries answered, long near-copies measured."""
    answered = google_medians("long-answers.json")
    distances = google_medians("near-copies.json")
    if not answered and not distances:
        return []
    lines = ["", "## W4 long entries", "",
             "One answer to an entry of corpus words against 100,000 sentences of 20 to 70 bytes",
             f"(KavriGetSentence, the scan over {scan_threads} threads); entries beyond 64 KiB take no",
             "part in the scan and are answered from their own list:", "",
             row("entry bytes", "answer ms"), row("---", "---")]
    for name, value in sorted(answered.items(), key=lambda item: int(item[0].split("/")[1])):
        lines.append(row(name.split("/")[1], f"{value:.3f}"))
    lines += ["", "Two near-copies (three edits per 1,000 bytes), one core:", "",
              row("bytes", "EditionDistance ms", "StringsAreSimilar ms"), row("---", "---", "---")]
    lengths = sorted({int(name.split("/")[1]) for name in distances})
    for length in lengths:
        lines.append(row(length, f"{distances.get(f'BM_NearCopiesEditionDistance/{length}', 0):.3f}",
                         f"{distances.get(f'BM_NearCopiesStringsAreSimilar/{length}', 0):.3f}"))
    return lines


out += long_entries()

lo, hi = sizes[0], sizes[-1]
growth_rows = []
if hi > lo:
    def growth(name):
        return median(f"{name}-{hi}") / median(f"{name}-{lo}")
    growth_rows = [("W1 learn, kavri", growth("w1-kavri")),
                   ("W1 learn, hash-map floor", growth("w1-hash")),
                   ("W2 load and save, kavri", growth("w2-kavri")),
                   ("W3 100 answers, kavri", answers(hi) / answers(lo))]
    out += ["", f"## Growth from {lo} to {hi} ({hi / lo:.0f}x the input)", "",
            row("workload", "time ratio", "per input unit"), row("---", "---", "---")]
    for label, ratio in growth_rows:
        out.append(row(label, f"{ratio:.1f}x", f"{ratio / (hi / lo):.2f}"))
    out += ["", "A per-unit figure near 1 is linear growth."]

targets = []
if 100000 in sizes:
    targets += [("W1 learn at 100,000 lines, kavri / hash-map learner",
                 median("w1-kavri-100000") / median("w1-hash-100000"), 1.5)]
    if has("w1shm-kavri-100000"):
        targets += [("W1 learn at 100,000 lines on tmpfs, kavri / hash-map learner",
                     median("w1shm-kavri-100000") / median("w1shm-hash-100000"), 1.5)]
    targets += [
                ("W2 load and save at 100,000, kavri / libxml2",
                 median("w2-kavri-100000") / median("w2-libxml2-100000"), 1.0),
                ("W2 load and save at 100,000, kavri / pugixml",
                 median("w2-kavri-100000") / median("w2-pugixml-100000"), 3.0),
                ("W2 peak memory at 100,000, kavri / pugixml",
                 number("w2-mem-kavri-100000") / number("w2-mem-pugixml-100000"), 3.0)]
if 1000000 in sizes:
    targets += [("W1 learn at 1,000,000 lines, kavri / hash-map learner",
                 median("w1-kavri-1000000") / median("w1-hash-1000000"), 2.0)]
    if has("w1shm-kavri-1000000"):
        for who, label in (("kavri", "kavri"), ("mem", "kavri-mem learn")):
            targets += [(f"W1 learn at 1,000,000 lines on tmpfs, {label} / hash-map learner",
                         median(f"w1shm-{who}-1000000") / median("w1shm-hash-1000000"), 2.0),
                        (f"W1 peak memory at 1,000,000 lines, {label} / hash-map learner",
                         number(f"w1shm-rss-{who}-1000000") / number("w1shm-rss-hash-1000000"), 3.0)]
    if has("w2shm-kavri-1000000"):
        targets += [("W2 load and save at 1,000,000 on tmpfs, kavri / pugixml",
                     median("w2shm-kavri-1000000") / median("w2shm-pugixml-1000000"), 1.5),
                    ("W2 peak memory at 1,000,000, kavri / pugixml",
                     number("w2shm-mem-kavri-1000000") / number("w2shm-mem-pugixml-1000000"), 1.5)]
kernel_keys = 1000000 if "BM_ScanBitParallel/1000000" in bench else 100000
if f"BM_ScanBitParallel/{kernel_keys}" in bench:
    targets.append((f"W3 single-core kernel at {kernel_keys} keys, kavri / bit-parallel reference",
                    bench[f"BM_ScanStringsAreSimilar/{kernel_keys}"] /
                    bench[f"BM_ScanBitParallel/{kernel_keys}"], 1.0))
ref = reference_per_answer(largest)
if ref:
    targets.append((f"W3 answer at {largest} sentences / (reference scan / {scan_threads})",
                    answers(largest) / 100 / (ref / scan_threads), 1.5))
for label, ratio in growth_rows:
    if label.startswith(("W1 learn, kavri", "W2")):
        targets.append((f"{label}: growth per input unit", ratio / (hi / lo), 1.3))
out += ["", "## Targets", "", row("figure", "measured", "target", "met"), row("---", "---", "---", "---")]
for label, value, limit in targets:
    out.append(row(label, f"{value:.2f}", f"at most {limit:g}", "yes" if value <= limit else "no"))
serve = os.path.join(os.path.dirname(os.path.abspath(__file__)), "serve", "RESULTS.md")
if os.path.exists(serve):  # make bench-serve's figures, kept when this file is rewritten
    out += ["", open(serve).read().rstrip("\n")]
print("\n".join(out))
