#!/usr/bin/env python3
"""The NIfTI files the programs write open in nibabel with the voxel values
and header fields expected, and their bytes are the same for 1, 2 and 3
threads (their gzip members are compressed on the run's threads). Each
program maps an image made here onto its own grid (razozo with no steps,
razozo-apply with no transformation, razozo-moco on identical volumes), so
the output must hold the input's values.
Usage: razozo_outputs_test.py program-folder"""
import gzip
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

PROGRAMS = os.path.abspath(sys.argv.pop(1))

try:
    import nibabel as nib
    import numpy as np
except ImportError:  # Debian's python3-nibabel and python3-numpy
    print("nibabel is not installed (Debian python3-nibabel)")
    sys.exit(77)

# A qform (code 1) and a sform (code 2) that differ, so that each is seen
# to be written as it came.
QFORM = np.array([[-1.5, 0, 0, 80], [0, 1.5, 0, -90], [0, 0, 2, -70], [0, 0, 0, 1]])
SFORM = QFORM + np.array([[0, 0, 0, 0.5], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]])
# Several 1 MiB members in every file: 3-D 1.1 M voxels, 4-D 0.8 M.
SHAPE_3D, SHAPE_4D = (112, 112, 88), (64, 64, 40, 5)


def stored_values(dtype, shape):
    """Smooth brain-like values with a noise floor, in the type's range."""
    grid = np.meshgrid(*[np.arange(n) for n in shape[:3]], indexing="ij")
    noise = np.random.default_rng(7).integers(0, 16, shape[:3])
    values = 1000 + 600 * np.sin(grid[0] / 9.0) * np.cos(grid[1] / 7.0) + 5 * grid[2] + noise
    if dtype == "uint8":
        values = values / 8
    elif dtype == "float32":
        values = values / 7.0
    if len(shape) == 4:  # identical volumes
        values = np.repeat(values[..., None], shape[3], axis=3)
    return values.astype(dtype)


def write_input(path, dtype, shape, slope_inter):
    """The file as a plain .nii, scl_slope/scl_inter patched in (nibabel
    would rescale the values it saves), gzipped by Python's gzip."""
    image = nib.Nifti1Image(stored_values(dtype, shape), QFORM)
    image.set_qform(QFORM, 1)
    image.set_sform(SFORM, 2)
    if len(shape) == 4:
        image.header.set_zooms((1.5, 1.5, 2, 2.5))
    nib.save(image, path[:-3])
    with open(path[:-3], "rb") as stream:
        raw = bytearray(stream.read())
    if slope_inter:
        raw[112:120] = struct.pack("<ff", *slope_inter)
    with open(path, "wb") as stream:
        stream.write(gzip.compress(bytes(raw)))
    os.remove(path[:-3])


def gzip_members(data):
    """How many gzip members follow one another in `data`."""
    count = 0
    while data:
        inflater = zlib.decompressobj(16 + zlib.MAX_WBITS)
        inflater.decompress(data)
        data = inflater.unused_data
        count += 1
    return count


# program, stored type, 4-D, (slope, inter) or None, stored type of the output
CASES = [
    ("razozo preset", "uint8", False, None, "uint8"),
    ("razozo preset", "int16", False, None, "int16"),
    ("razozo preset", "int16", False, (0.5, -20.0), "int16"),
    ("razozo default", "uint8", False, None, "int16"),
    ("razozo default", "int16", False, (0.5, -20.0), "int16"),
    ("razozo-apply", "uint8", False, None, "uint8"),
    ("razozo-apply", "int16", False, (0.5, -20.0), "int16"),
    ("razozo-apply", "int32", False, None, "int32"),
    ("razozo-apply", "float32", False, None, "float32"),
    ("razozo-apply", "int16", True, None, "int16"),
    ("razozo-apply", "float32", True, None, "float32"),
    ("razozo-moco keep", "int16", True, None, "int16"),
    ("razozo-moco keep", "int16", True, (0.5, -20.0), "int16"),
    ("razozo-moco", "int16", True, (0.5, -20.0), "float32"),
]


def command(program, image, out, threads):
    """The run and the images it writes."""
    threads = ["-threads", str(threads)]
    if program.startswith("razozo "):
        preset = ["-preset", "rigid"] if program.endswith("preset") else []
        words = ["razozo", "-target", image, "-source", image, "-o", out] + preset + ["-steps", "0"] + threads
        return words, [out + ".nii.gz"]
    if program == "razozo-apply":
        return ["razozo-apply", "-ref", image, "-in", image, "-interp", "nearest", "-o", out + ".nii.gz"] + threads, \
            [out + ".nii.gz"]
    keep = ["-type", "keep"] if program.endswith("keep") else []
    return ["razozo-moco", "-in", image, "-o", out] + keep + threads, [out + ".nii.gz", out + "_mean.nii.gz"]


class Outputs(unittest.TestCase):
    def test_outputs_open_in_nibabel_and_are_the_same_for_every_thread_count(self):
        with tempfile.TemporaryDirectory() as folder:
            for index, (program, dtype, series, slope_inter, out_dtype) in enumerate(CASES):
                label = "%s %s%s%s" % (program, dtype, " 4-D" if series else "", " scaled" if slope_inter else "")
                with self.subTest(label):
                    shape = SHAPE_4D if series else SHAPE_3D
                    image = os.path.join(folder, "in%d.nii.gz" % index)
                    write_input(image, dtype, shape, slope_inter)
                    given = nib.load(image)
                    written = {}
                    for threads in (1, 2, 3):
                        out = os.path.join(folder, "out%d_%d" % (index, threads))
                        words, files = command(program, image, out, threads)
                        words[0] = os.path.join(PROGRAMS, words[0])
                        run = subprocess.run(words, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                        self.assertEqual(run.returncode, 0, run.stderr)
                        for n, name in enumerate(files):
                            with open(name, "rb") as stream:
                                written.setdefault(n, []).append(stream.read())
                    self.assertGreaterEqual(gzip_members(written[0][0]), 2)
                    for versions in written.values():
                        self.assertTrue(versions[0] == versions[1] == versions[2], "bytes differ between thread counts")
                    for name in files:
                        self.check_file(name, given, out_dtype, slope_inter)

    def check_file(self, name, given, out_dtype, slope_inter):
        image = nib.load(name)
        mean = name.endswith("_mean.nii.gz")
        expected = np.asanyarray(given.dataobj).astype(np.float64)
        if mean:
            expected = expected[..., 0]
        self.assertEqual(image.shape, expected.shape, name)
        self.assertEqual(image.get_data_dtype(), np.dtype(out_dtype), name)
        values = np.asanyarray(image.dataobj).astype(np.float64)
        if out_dtype == "float32":  # not rounded: a registration of identical volumes is exact to 1e-4
            np.testing.assert_allclose(values, expected, rtol=1e-4, err_msg=name)
        else:
            np.testing.assert_array_equal(values, expected, name)
        # A float file holds the values themselves.
        slope, inter = slope_inter if slope_inter and out_dtype != "float32" else (1.0, 0.0)
        self.assertEqual((image.dataobj.slope, image.dataobj.inter), (slope, inter), name)
        header = image.header
        np.testing.assert_allclose(header.get_qform(), QFORM, atol=1e-5, err_msg=name)
        self.assertEqual(int(header["qform_code"]), 1, name)
        np.testing.assert_allclose(header.get_sform(), SFORM, atol=1e-5, err_msg=name)
        self.assertEqual(int(header["sform_code"]), 2, name)
        np.testing.assert_allclose(header.get_zooms()[:3], (1.5, 1.5, 2), err_msg=name)


if __name__ == "__main__":
    unittest.main()
