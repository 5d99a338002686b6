"""Reads the JSON report of one orvzlib_bench run, for scripts/bench.sh and scripts/bench-chart.sh."""
import json


def load(path):
    """The report, and its runs by name without option segments such as "iterations:1"; with
    repetitions, the median of each."""
    with open(path) as f:
        report = json.load(f)
    runs = {}
    for b in report["benchmarks"]:
        key = "/".join(p for p in b.get("run_name", b["name"]).split("/") if ":" not in p)
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                runs[key] = b
        elif key not in runs:
            runs[key] = b
    return report, runs
