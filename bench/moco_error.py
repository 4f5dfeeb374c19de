#!/usr/bin/env python3
"""Errors of a razozo-moco motion table against the known motion of
bench/razozo_make_moco_series: per-parameter absolute errors (translations
in mm, rotations in degrees) as median and worst over the volumes and axes,
the error of framewise displacement (Power 2012, 50 mm radius)
computed from the known motion against the table's, and the mean signed
translation error along x, y and z (a common offset).
Usage: moco_error.py truth.tsv estimate_motion.tsv"""
import csv
import math
import statistics
import sys


def read(path):
    """The table's rows; "n/a" (the first volume's changes) reads as 0."""
    with open(path) as f:
        return [{k: 0.0 if v == "n/a" else float(v) for k, v in row.items()}
                for row in csv.DictReader(f, delimiter="\t")]


def fd(rows, radius=50.0):
    out = [0.0]
    for a, b in zip(rows, rows[1:]):
        out.append(sum(abs(b["trans_" + x] - a["trans_" + x]) for x in "xyz")
                   + radius * sum(abs(b["rot_" + x] - a["rot_" + x]) for x in "xyz"))
    return out


def main():
    truth, estimate = read(sys.argv[1]), read(sys.argv[2])
    assert len(truth) == len(estimate), "volume counts differ"
    mm = [abs(e["trans_" + x] - t["trans_" + x]) for t, e in zip(truth, estimate) for x in "xyz"]
    deg = [abs(e["rot_" + x] - t["rot_" + x]) * 180.0 / math.pi for t, e in zip(truth, estimate) for x in "xyz"]
    fde = [abs(a - b) for a, b in zip(fd(truth), [e["framewise_displacement"] for e in estimate])]
    signed = [statistics.mean(e["trans_" + x] - t["trans_" + x] for t, e in zip(truth, estimate)) for x in "xyz"]
    print(f"{statistics.median(mm):.4f} {max(mm):.4f} {statistics.median(deg):.4f} {max(deg):.4f} "
          f"{statistics.median(fde):.4f} {max(fde):.4f} " + ",".join(f"{m:+.4f}" for m in signed))


main()
