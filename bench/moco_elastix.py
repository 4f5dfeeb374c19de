#!/usr/bin/env python3
"""Helpers of bench/moco_bench.sh for the elastix loop (standard library only).

split SERIES FOLDER          one 3-D NIfTI a volume (vol_0000.nii.gz ...), prints the count
compare VOLUME MATS FOLDER   per volume, the mean distance (mm) over the head of VOLUME between
                             razozo-moco's matrix (MATS: reference world -> volume world, RAS,
                             the files' sform world) and elastix's result in FOLDER/vol_XXXX/
                             TransformParameters.0.txt (an Euler transform, fixed -> moving, LPS);
                             prints the mean and the largest over the volumes
"""
import gzip
import math
import os
import struct
import sys


def read_nifti(path):
    data = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
    dims = struct.unpack("<8h", data[40:56])
    datatype, bitpix = struct.unpack("<hh", data[70:74])
    offset = int(struct.unpack("<f", data[108:112])[0])
    return data, dims, datatype, bitpix, offset


def split(series, folder):
    data, dims, datatype, bitpix, offset = read_nifti(series)
    count = dims[4] if dims[0] >= 4 else 1
    size = dims[1] * dims[2] * dims[3] * bitpix // 8
    header = bytearray(data[:348])
    header[40:56] = struct.pack("<8h", 3, dims[1], dims[2], dims[3], 1, 1, 1, 1)
    header[108:112] = struct.pack("<f", 352.0)
    for v in range(count):
        with gzip.open(os.path.join(folder, "vol_%04d.nii.gz" % v), "wb", compresslevel=1) as f:
            f.write(bytes(header) + b"\0\0\0\0" + data[offset + v * size: offset + (v + 1) * size])
    print(count)


def matmul(a, b):
    return [[sum(a[r][k] * b[k][c] for k in range(4)) for c in range(4)] for r in range(4)]


def euler_matrix(parameters, centre):
    """ITK's Euler3DTransform (rotation Rz Rx Ry about the centre), fixed -> moving in LPS,
    taken to RAS: F T F with F = diag(-1, -1, 1)."""
    rx, ry, rz, tx, ty, tz = parameters
    cx, sx, cy, sy, cz, sz = math.cos(rx), math.sin(rx), math.cos(ry), math.sin(ry), math.cos(rz), math.sin(rz)
    Rx = [[1, 0, 0], [0, cx, -sx], [0, sx, cx]]
    Ry = [[cy, 0, sy], [0, 1, 0], [-sy, 0, cy]]
    Rz = [[cz, -sz, 0], [sz, cz, 0], [0, 0, 1]]
    m3 = lambda a, b: [[sum(a[r][k] * b[k][c] for k in range(3)) for c in range(3)] for r in range(3)]
    R = m3(m3(Rz, Rx), Ry)
    t = [tx + centre[i] - sum(R[i][k] * centre[k] for k in range(3)) for i, tx in enumerate((tx, ty, tz))]
    T = [R[0] + [t[0]], R[1] + [t[1]], R[2] + [t[2]], [0, 0, 0, 1]]
    F = [[-1, 0, 0, 0], [0, -1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]
    return matmul(matmul(F, T), F)


def elastix_result(path):
    values = {}
    for line in open(path):
        line = line.strip()
        if line.startswith("(") and line.endswith(")"):
            words = line[1:-1].split()
            values[words[0]] = words[1:]
    return [float(x) for x in values["TransformParameters"]], [float(x) for x in values["CenterOfRotationPoint"]]


def head_points(volume):
    data, dims, datatype, bitpix, offset = read_nifti(volume)
    fmt = {2: "B", 4: "h", 8: "i", 16: "f", 512: "H", 256: "b"}[datatype]
    n = dims[1] * dims[2] * dims[3]
    values = struct.unpack("<%d%s" % (n, fmt), data[offset: offset + n * bitpix // 8])
    top = sorted(v for v in values if v != 0)
    threshold = 0.1 * top[len(top) * 98 // 100]
    srow = [struct.unpack("<4f", data[280 + 16 * r: 296 + 16 * r]) for r in range(3)]
    points = []
    for k in range(0, dims[3], 2):
        for j in range(0, dims[2], 2):
            for i in range(0, dims[1], 2):
                if values[i + dims[1] * (j + dims[2] * k)] > threshold:
                    points.append([srow[r][0] * i + srow[r][1] * j + srow[r][2] * k + srow[r][3] for r in range(3)])
    return points


def compare(volume, mats, folder):
    rows = [[float(x) for x in line.split()] for line in open(mats) if line.strip() and not line.startswith("#")]
    ours = [rows[4 * v: 4 * v + 4] for v in range(len(rows) // 4)]
    points = head_points(volume)
    distances = []
    for v, M in enumerate(ours):
        E = euler_matrix(*elastix_result(os.path.join(folder, "vol_%04d" % v, "TransformParameters.0.txt")))
        total = 0.0
        for p in points:
            a = [sum(M[r][c] * p[c] for c in range(3)) + M[r][3] for r in range(3)]
            b = [sum(E[r][c] * p[c] for c in range(3)) + E[r][3] for r in range(3)]
            total += math.dist(a, b)
        distances.append(total / len(points))
    print("%.3f %.3f" % (sum(distances) / len(distances), max(distances)))


if sys.argv[1] == "split":
    split(sys.argv[2], sys.argv[3])
else:
    compare(sys.argv[2], sys.argv[3], sys.argv[4])
