#!/usr/bin/env python3
"""Seeded starting poses for bench/capture_range.sh: for every bin of
initial rotation angle (0-30, 30-60, ..., 150-180 degrees) `count` poses
with the angle drawn uniformly in the bin about an axis drawn uniformly on
the sphere, and an offset of uniform direction and length up to 60 mm.
Prints one line a pose: bin start, angle, then the six words of
razozo_move_header (rotation angles in degrees as the affine transformation
composes them, about the grid centre, then the shift in mm).

Usage: capture_poses.py count [seed]
"""
import math
import random
import sys


def rotation(axis, degrees):
    x, y, z = axis
    a = math.radians(degrees)
    c, s, v = math.cos(a), math.sin(a), 1 - math.cos(a)
    return [[c + x * x * v, x * y * v - z * s, x * z * v + y * s],
            [y * x * v + z * s, c + y * y * v, y * z * v - x * s],
            [z * x * v - y * s, z * y * v + x * s, c + z * z * v]]


def angles(R):
    # R = [cb cc, cb sc, -sb; ..., sa cb; ..., ca cb] (the transformation's composition)
    b = math.asin(max(-1.0, min(1.0, -R[0][2])))
    if math.hypot(R[0][0], R[0][1]) > 1e-9:
        return math.atan2(R[1][2], R[2][2]), b, math.atan2(R[0][1], R[0][0])
    return math.atan2(R[1][0] * math.sin(b), R[1][1]), b, 0.0


def unit(rng):
    while True:
        v = [rng.gauss(0, 1) for _ in range(3)]
        n = math.sqrt(sum(c * c for c in v))
        if n > 1e-6:
            return [c / n for c in v]


def main():
    count = int(sys.argv[1])
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 24)
    for low in range(0, 180, 30):
        for _ in range(count):
            angle = rng.uniform(low, low + 30)
            a, b, c = angles(rotation(unit(rng), angle))
            shift = [60.0 * rng.random() ** (1 / 3) * u for u in unit(rng)]
            print("%d %.2f %.4f %.4f %.4f %.3f %.3f %.3f" % (low, angle, math.degrees(a), math.degrees(b),
                                                          math.degrees(c), *shift))


main()
