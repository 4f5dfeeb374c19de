#!/usr/bin/env python3
"""The nipype interfaces: their command lines for a table of inputs, the
exclusive and paired inputs, their doctests, and a two-node workflow (EPI to
T1 rigid, then the EPI resampled onto the T1 grid) run on real images.
Exits 77 (skipped) when nipype is not installed.
Usage: razozo_interfaces_test.py python-folder program-folder data-folder"""
import doctest
import os
import sys
import tempfile
import unittest

sys.path.insert(0, sys.argv.pop(1))
PROGRAMS = os.path.abspath(sys.argv.pop(1))
DATA = sys.argv.pop(1)
os.environ["NIPYPE_NO_ET"] = "1"  # no version check over the network

try:
    import nipype  # noqa: F401
except ImportError:
    print("skipped: python3-nipype is not installed")
    sys.exit(77)

import nibabel  # noqa: E402
from nipype.pipeline import engine  # noqa: E402

import razozo.interfaces  # noqa: E402
from razozo.interfaces import Apply, MotionCorrection, Register  # noqa: E402

PLACEHOLDERS = ["t1.nii.gz", "epi.nii.gz", "mni.nii.gz", "bold.nii.gz", "sbref.nii.gz", "t1_mni.AFF", "epi_t1.AFF",
                "init.txt"]


class InFolderWithInputs(unittest.TestCase):
    """Runs in a scratch folder holding empty files of the input names."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        previous = os.getcwd()
        os.chdir(self.folder.name)
        self.addCleanup(os.chdir, previous)
        for name in PLACEHOLDERS:
            open(name, "w").close()


class CommandLines(InFolderWithInputs):
    def test_table(self):
        here = os.path.abspath(".")
        cases = [
            (Register, dict(target_file="t1.nii.gz", source_file="epi.nii.gz"),
             "razozo -target t1.nii.gz -source epi.nii.gz -o %s/epi_reg -preset rigid" % here),
            (Register, dict(target_file="t1.nii.gz", source_file="epi.nii.gz", out_prefix="r", preset="affine",
                            qc_file="qc.png", itk_file="r.txt", init_itk="init.txt", threads=0),
             "razozo -target t1.nii.gz -source epi.nii.gz -o r -preset affine -import-itk init.txt -export-itk r.txt"
             " -qc qc.png -threads 0"),
            (Register, dict(target_file="t1.nii.gz", source_file="epi.nii.gz", out_prefix="r", search=True,
                            symmetric=True),
             "razozo -target t1.nii.gz -source epi.nii.gz -o r -preset rigid -search -symmetric"),
            (Apply, dict(reference_file="t1.nii.gz", in_file="epi.nii.gz", transforms=["epi_t1.AFF"]),
             "razozo-apply -ref t1.nii.gz -in epi.nii.gz -o %s/epi_res.nii.gz -t epi_t1.AFF" % here),
            (Apply, dict(reference_file="mni.nii.gz", in_file="epi.nii.gz", out_file="o.nii.gz",
                         transforms=["t1_mni.AFF", "epi_t1.AFF"], invert_transform_flags=[False, True],
                         interpolation="label", out_type="uint8", pad_value=-1, threads=2),
             "razozo-apply -ref mni.nii.gz -in epi.nii.gz -o o.nii.gz -t t1_mni.AFF -t epi_t1.AFF,inv -interp label"
             " -type uint8 -pad -1 -threads 2"),
            (MotionCorrection, dict(in_file="bold.nii.gz"), "razozo-moco -in bold.nii.gz -o %s/bold_mcf" % here),
            (MotionCorrection, dict(in_file="bold.nii.gz", out_prefix="m", ref_file="sbref.nii.gz",
                                    interpolation="sinc", fd_radius=50, transform_file="epi_t1.AFF",
                                    grid_file="t1.nii.gz"),
             "razozo-moco -in bold.nii.gz -o m -fd-radius 50 -ref t1.nii.gz -interp sinc -reffile sbref.nii.gz"
             " -t epi_t1.AFF"),
            (MotionCorrection, dict(in_file="bold.nii.gz", out_prefix="m", mean_vol=True),
             "razozo-moco -in bold.nii.gz -o m -mean"),
        ]
        for interface, inputs, expected in cases:
            self.assertEqual(interface(**inputs).cmdline, expected, inputs)

    def test_exclusive_and_paired_inputs_are_refused(self):
        with self.assertRaisesRegex(OSError, "mutually exclusive"):
            MotionCorrection(in_file="bold.nii.gz", ref_vol=0, mean_vol=True)
        with self.assertRaisesRegex(ValueError, "requires"):
            MotionCorrection(in_file="bold.nii.gz", transform_file="epi_t1.AFF").cmdline
        with self.assertRaisesRegex(ValueError, "Error formatting command line argument .transforms."):
            Apply(reference_file="t1.nii.gz", in_file="epi.nii.gz", transforms=["t1_mni.AFF", "epi_t1.AFF"],
                  invert_transform_flags=[True]).cmdline
        with self.assertRaises(Exception):
            Register(target_file="absent.nii.gz")

    def test_outputs_of_motion_correction_are_named_as_fsl_names_them(self):
        outputs = MotionCorrection(in_file="bold.nii.gz", out_prefix="m")._list_outputs()
        for name in ("out_file", "par_file", "mat_file", "mean_img", "rms_files"):
            self.assertIn(name, outputs)
        self.assertEqual(outputs["par_file"], os.path.abspath("m.par"))
        self.assertEqual(outputs["rms_files"], [os.path.abspath("m_abs.rms"), os.path.abspath("m_rel.rms")])
        self.assertEqual(MotionCorrection(in_file="bold.nii.gz", out_prefix="m", save_mats=True).cmdline,
                         "razozo-moco -in bold.nii.gz -o m -mats-dir %s" % os.path.abspath("m.mat"))

    def test_doctests(self):
        result = doctest.testmod(razozo.interfaces)
        self.assertGreater(result.attempted, 0)
        self.assertEqual(result.failed, 0)


class Workflow(unittest.TestCase):
    def test_epi_to_t1_then_onto_the_t1_grid(self):
        t1 = os.path.join(DATA, "ab_T1_head_2mm.nii.gz")
        epi = os.path.join(DATA, "ab_fmri_epi.nii.gz")
        if not (os.path.exists(t1) and os.path.exists(epi)):
            self.skipTest("the shared images are not in %s" % DATA)
        if not os.path.exists(os.path.join(PROGRAMS, "razozo-apply")):
            self.skipTest("razozo-apply is not built in %s" % PROGRAMS)
        os.environ["PATH"] = PROGRAMS + os.pathsep + os.environ["PATH"]
        with tempfile.TemporaryDirectory() as folder:
            register = engine.Node(Register(target_file=t1, source_file=epi, threads=1, save_image=False),
                                   name="register")
            resample = engine.Node(Apply(reference_file=t1, in_file=epi, threads=1), name="resample")
            flow = engine.Workflow(name="epi_to_t1", base_dir=folder)
            flow.config["execution"]["crashdump_dir"] = folder
            flow.connect(register, "out_matrix_file", resample, "transforms")
            graph = flow.run(plugin="Linear")
            nodes = {node.name: node for node in graph.nodes()}
            matrix = nodes["register"].result.outputs.out_matrix_file
            self.assertTrue(matrix.endswith("ab_fmri_epi_reg.AFF") and os.path.exists(matrix), matrix)
            out = nodes["resample"].result.outputs.out_file
            image, grid = nibabel.load(out), nibabel.load(t1)
            self.assertEqual(image.shape, grid.shape)
            self.assertLess(abs(image.affine - grid.affine).max(), 1e-4)
            self.assertGreater(float(image.get_fdata().max()), 0.0)


if __name__ == "__main__":
    unittest.main()
