#!/usr/bin/env python3
"""The cohort summary's transformation sizes and outlier flags.
Usage: cohort_summary_test.py workflow-folder"""
import math
import os
import sys
import tempfile
import unittest

sys.path.insert(0, sys.argv.pop(1))
import cohort_summary  # noqa: E402


def aff_text(centre, matrix):
    """An .AFF file with the given rotation centre and 3x4 matrix rows (the
    parameter lines are not read for the sizes)."""
    rows = [list(row) for row in matrix] + [[0, 0, 0, 1]]
    lines = ["#dimension#", "3", "#one to one#", "1", "#rotation center#", "\t".join("%f" % c for c in centre) + "\t",
             "#rotation angle#", "0\t0\t0\t", "#scaling#", "1\t1\t1\t", "#translation#", "0\t0\t0\t",
             "#skew in x-y and y-x plane#", "0", "0", "#skew in y-z and z-y plane#", "0", "0",
             "#skew in z-x and x-z plane#", "0", "0", "#matrix#"]
    lines += ["\t".join("%f" % v for v in row) + "\t" for row in rows]
    return "\n".join(lines) + "\n"


def about(centre, linear, movement):
    """Rows of the mapping p -> linear (p - centre) + centre + movement."""
    return [[linear[r][0], linear[r][1], linear[r][2],
             centre[r] + movement[r] - sum(linear[r][k] * centre[k] for k in range(3))] for r in range(3)]


COS, SIN = math.cos(math.radians(30)), math.sin(math.radians(30))


class TransformationSize(unittest.TestCase):
    CASES = [
        # name, centre, linear part, movement of the centre, (rotation, translation, scaling)
        ("identity", (0, -18, 18), [[1, 0, 0], [0, 1, 0], [0, 0, 1]], (0, 0, 0), (0, 0, 1)),
        ("30 degrees about z", (10, 0, 0), [[COS, -SIN, 0], [SIN, COS, 0], [0, 0, 1]], (3, 4, 0), (30, 5, 1)),
        ("90 degrees about x, y scaled 0.8", (5, 5, 5), [[1, 0, 0], [0, 0, -1], [0, 0.8, 0]], (0, 0, -2),
         (90, 2, 0.8)),
        ("x scaled 1.3, y 0.9", (0, 0, 0), [[1.3, 0, 0], [0, 0.9, 0], [0, 0, 1]], (1, 0, 0), (0, 1, 1.3)),
    ]

    def test_sizes_from_matrix_and_centre(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, centre, linear, movement, expected in self.CASES:
                path = os.path.join(folder, "case.AFF")
                with open(path, "w") as aff:
                    aff.write(aff_text(centre, about(centre, linear, movement)))
                sizes = cohort_summary.read_transformation_size(path)
                for got, want in zip(sizes, expected):
                    self.assertAlmostEqual(got, want, places=3, msg=name)


class Outliers(unittest.TestCase):
    SETTINGS = dict(mads=3, max_rotation_degrees=20, max_scaling_change=0.2, mad_floor=0.001)

    def flags(self, values, rotations=None, scalings=None):
        rows = [{"similarity": v, "rotation_deg": r, "scaling": s}
                for v, r, s in zip(values, rotations or [0] * len(values), scalings or [1] * len(values))]
        cohort_summary.flag_outliers(rows, **self.SETTINGS)
        return [row["flags"] for row in rows]

    def test_similarity_far_below_the_median(self):
        # median 1.01, deviation 0.01: limit 0.98.
        self.assertEqual(self.flags([1.0, 1.01, 1.02, 1.03, 0.97]), ["", "", "", "", "similarity"])
        self.assertEqual(self.flags([1.0, 1.01, 1.02, 1.03, 0.985]), [""] * 5)

    def test_near_identical_cohort_keeps_a_floor(self):
        # deviation 0: the floor 0.001 * 1.156 sets the limit 1.15253.
        self.assertEqual(self.flags([1.156, 1.156, 1.156, 1.1555, 1.15]), ["", "", "", "", "similarity"])

    def test_rotation_and_scaling_limits(self):
        flags = self.flags([1.0] * 6, rotations=[0, 25, 0, 0, 0, 21], scalings=[1, 1, 1.25, 0.8, 1.19, 1.3])
        self.assertEqual(flags, ["", "rotation", "scaling", "scaling", "", "rotation, scaling"])


class PageRows(unittest.TestCase):
    def test_rows_show_the_measure_change_and_link_the_report(self):
        with tempfile.TemporaryDirectory() as folder:
            rows = []
            for subject, reported in (("sub01", True), ("sub02", False)):
                os.mkdir(os.path.join(folder, subject))
                aff = os.path.join(folder, subject, subject + ".AFF")
                with open(aff, "w") as text:
                    text.write(aff_text((0, 0, 0), about((0, 0, 0), [[1, 0, 0], [0, 1, 0], [0, 0, 1]], (1, 2, 2))))
                log = os.path.join(folder, subject, "register.log")
                with open(log, "w", encoding="utf-8") as text:
                    text.write("level 1/2, 8 mm: 15 steps, NMI 1.1334 \u2192 1.4397, 0.09 s\n"
                               "level 2/2, 4 mm: 1 step, NMI 1.4903 \u2192 1.4904, 0.21 s\ntotal 0.4 s\n")
                report = os.path.join(folder, subject, subject + "_report.html")
                if reported:
                    open(report, "w").close()
                rows.append({"subject": subject, "similarity": 1.49, "seconds": 1.0, "aff": aff, "log": log,
                             "report": report})
            page = os.path.join(folder, "summary.html")
            cohort_summary.write_summary(rows, os.path.join(folder, "summary.tsv"), page,
                                         {"mads": 3, "max_rotation_degrees": 30, "max_scaling_change": 0.2,
                                          "mad_floor": 0.001})
            text = open(page, encoding="utf-8").read()
            self.assertEqual(text.count("<td>NMI 1.1334 \u2192 1.4904</td>"), 2)
            self.assertIn('<td><a href="sub01/sub01_report.html">open</a></td>', text)
            self.assertIn("<td>-</td></tr>", text)  # sub02 wrote no report


unittest.main()
