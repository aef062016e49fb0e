"""Times shell commands with hyperfine in turn, round after round; writes each one's medians.

    interleave.py RESULTS_DIR RUNS NAME COMMAND [NAME COMMAND ...]

A command of the form 'PREPARE ;; COMMAND' has hyperfine run PREPARE untimed before the timed
run. Every round times each command once, in the order given, after one untimed warm-up round:
on a shared machine whose speed drifts over minutes, commands timed side by side see the same
drift, so the ratios of their medians hold where separate series of runs would not. Each NAME
gets RESULTS_DIR/NAME.json in the layout hyperfine exports, with the times of all its rounds.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile


def timed_once(command, export):
    """Seconds of one run of `command` as hyperfine measures it (shell start-up removed)."""
    prepare, _, timed = command.rpartition(";;")
    arguments = ["hyperfine", "--style", "none", "--runs", "1", "--export-json", export]
    if prepare.strip():
        arguments += ["--prepare", prepare.strip()]
    subprocess.run(arguments + [timed.strip()], check=True, stdout=subprocess.DEVNULL)
    with open(export) as f:
        return json.load(f)["results"][0]["times"][0]


def main():
    results, runs = sys.argv[1], int(sys.argv[2])
    pairs = list(zip(sys.argv[3::2], sys.argv[4::2]))
    times = {name: [] for name, _ in pairs}
    with tempfile.TemporaryDirectory() as scratch:
        export = os.path.join(scratch, "run.json")
        for round_number in range(runs + 1):
            for name, command in pairs:
                seconds = timed_once(command, export)
                if round_number > 0:
                    times[name].append(seconds)
    for name, measured in times.items():
        summary = {"command": name, "median": statistics.median(measured), "times": measured}
        with open(os.path.join(results, name + ".json"), "w") as f:
            json.dump({"results": [summary]}, f)


if __name__ == "__main__":
    main()
