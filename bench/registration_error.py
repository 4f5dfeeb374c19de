#!/usr/bin/env python3
"""Mean displacement (mm) between two mappings of target world points, over
the target's foreground (voxels above a tenth of the maximum, every second
voxel on each axis). A mapping is razozo's .AFF file (its "#matrix#" rows,
NIfTI RAS world) or elastix's TransformParameters.0.txt of an
EulerTransform or AffineTransform (ITK LPS world, converted with diag(-1, -1, 1)). A mapping
may also be a composition "A.AFF@B.AFF" (B first, then A).

Usage: registration_error.py target.nii[.gz] estimate truth [decimals]
"""
import gzip
import math
import struct
import sys


def read_nifti(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        data = f.read()
    endian = "<" if struct.unpack("<i", data[:4])[0] == 348 else ">"
    dim = struct.unpack(endian + "8h", data[40:56])
    datatype = struct.unpack(endian + "h", data[70:72])[0]
    pixdim = struct.unpack(endian + "8f", data[76:108])
    offset = int(struct.unpack(endian + "f", data[108:112])[0])
    qform, sform = struct.unpack(endian + "hh", data[252:256])
    b, c, d, qx, qy, qz = struct.unpack(endian + "6f", data[256:280])
    srow = struct.unpack(endian + "12f", data[280:328])
    nx, ny, nz = dim[1], dim[2], max(1, dim[3]) if dim[0] >= 3 else 1
    codes = {2: "B", 4: "h", 8: "i", 16: "f", 64: "d", 256: "b", 512: "H", 768: "I"}
    count = nx * ny * nz
    values = struct.unpack(endian + str(count) + codes[datatype],
                           data[offset:offset + count * struct.calcsize(codes[datatype])])
    if qform > 0:
        a = math.sqrt(max(0.0, 1.0 - (b * b + c * c + d * d)))
        R = [[a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c)],
             [2 * (b * c + a * d), a * a + c * c - b * b - d * d, 2 * (c * d - a * b)],
             [2 * (b * d - a * c), 2 * (c * d + a * b), a * a + d * d - c * c - b * b]]
        qfac = -1.0 if pixdim[0] < 0 else 1.0
        spacing = [abs(pixdim[1]) or 1, abs(pixdim[2]) or 1, (abs(pixdim[3]) or 1) * qfac]
        G = [[R[r][k] * spacing[k] for k in range(3)] + [(qx, qy, qz)[r]] for r in range(3)]
    else:
        G = [list(srow[0:4]), list(srow[4:8]), list(srow[8:12])]
    return (nx, ny, nz), values, G


def read_aff(path):
    lines = open(path).read().split("\n")
    start = lines.index("#matrix#") + 1
    return [[float(v) for v in lines[start + r].split()] for r in range(3)]


def elastix_lps_to_ras(path):
    params, centre, kind = None, None, None
    for line in open(path):
        if line.startswith("(TransformParameters "):
            params = [float(v) for v in line.strip("()\n").split()[1:]]
        if line.startswith("(CenterOfRotationPoint "):
            centre = [float(v) for v in line.strip("()\n").split()[1:]]
        if line.startswith("(Transform "):
            kind = line.split('"')[1]
    F = [-1, -1, 1]
    if kind == "AffineTransform":
        # Row-major 3x4: y = A (x - c) + t + c.
        A, t = [params[0:3], params[3:6], params[6:9]], params[9:12]
        offset = [t[i] + centre[i] - sum(A[i][k] * centre[k] for k in range(3)) for i in range(3)]
        return [[F[i] * A[i][k] * F[k] for k in range(3)] + [F[i] * offset[i]] for i in range(3)]
    ax, ay, az, tx, ty, tz = params
    cx, sx, cy, sy, cz, sz = math.cos(ax), math.sin(ax), math.cos(ay), math.sin(ay), math.cos(az), math.sin(az)
    Rx = [[1, 0, 0], [0, cx, -sx], [0, sx, cx]]
    Ry = [[cy, 0, sy], [0, 1, 0], [-sy, 0, cy]]
    Rz = [[cz, -sz, 0], [sz, cz, 0], [0, 0, 1]]
    mul = lambda A, B: [[sum(A[i][k] * B[k][j] for k in range(3)) for j in range(3)] for i in range(3)]
    R = mul(mul(Rz, Rx), Ry)  # ITK Euler3DTransform, ZXY order
    t = [tx, ty, tz]
    offset = [t[i] + centre[i] - sum(R[i][k] * centre[k] for k in range(3)) for i in range(3)]
    return [[F[i] * R[i][k] * F[k] for k in range(3)] + [F[i] * offset[i]] for i in range(3)]


def load_mapping(spec):
    if "@" in spec:
        second, first = spec.split("@")
        A, B = load_mapping(second), load_mapping(first)
        return [[sum(A[i][k] * B[k][j] for k in range(3)) + (A[i][3] if j == 3 else 0) for j in range(4)]
                for i in range(3)]
    return read_aff(spec) if spec.endswith(".AFF") else elastix_lps_to_ras(spec)


def main():
    (nx, ny, nz), values, G = read_nifti(sys.argv[1])
    estimate, truth = load_mapping(sys.argv[2]), load_mapping(sys.argv[3])
    threshold = max(values) / 10.0
    total, count = 0.0, 0
    for z in range(0, nz, 2):
        for y in range(0, ny, 2):
            for x in range(0, nx, 2):
                if values[x + nx * (y + ny * z)] <= threshold:
                    continue
                p = [G[r][0] * x + G[r][1] * y + G[r][2] * z + G[r][3] for r in range(3)]
                a = [sum(estimate[r][k] * p[k] for k in range(3)) + estimate[r][3] for r in range(3)]
                b = [sum(truth[r][k] * p[k] for k in range(3)) + truth[r][3] for r in range(3)]
                total += math.dist(a, b)
                count += 1
    decimals = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    print("%.*f" % (decimals, total / count))


if __name__ == "__main__":
    main()
