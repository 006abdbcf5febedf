#!/usr/bin/python3
"""The journal through Python's json.loads, one line at a time: what a plain JSON
parse of it costs on this machine. Prints the median of 5 rounds against the list
time of the largest journal in the C++ benchmark's output line.

usage: parse_python.py JOURNAL "bench samples: ... lines=N ... list=<ms> ...\""""
import json
import re
import statistics
import sys
import time


def main():
    path, bench_line = sys.argv[1], sys.argv[2]
    rounds = []
    for _ in range(5):
        t = time.perf_counter()
        with open(path, "rb") as f:
            for line in f:
                json.loads(line)
        rounds.append((time.perf_counter() - t) * 1000)
    python = statistics.median(rounds)
    lists = re.findall(r"lines=(\d+) save=\S+ list=([\d.]+)ms", bench_line)
    lines, ours = lists[-1]
    print("bench samples-parse: lines=%s list=%.0fms python=%.0fms ratio=%.2f"
          % (lines, float(ours), python, float(ours) / python))


if __name__ == "__main__":
    main()
