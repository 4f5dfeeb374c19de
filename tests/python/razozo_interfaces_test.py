#!/usr/bin/env python3
"""The nipype interfaces: their command lines for a table of inputs, the
exclusive and paired inputs, their doctests, a failing program raising its
error line, razozo-xfm's commands on a matrix made here, and a two-node
workflow (EPI to T1 rigid, then the EPI resampled onto the T1 grid) run on
real images. Exits 77 (skipped) when nipype is not installed.
Usage: razozo_interfaces_test.py python-folder program-folder data-folder"""
import doctest
import os
import sys
import tempfile
import unittest
import warnings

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
import numpy as np  # noqa: E402
from nipype.pipeline import engine  # noqa: E402

import razozo.interfaces  # noqa: E402
from razozo import AffineFile, RazozoError, RazozoWarning  # noqa: E402
from razozo.interfaces import Apply, ConvertTransform, MotionCorrection, Register, Template  # noqa: E402

PLACEHOLDERS = ["t1.nii.gz", "epi.nii.gz", "mni.nii.gz", "bold.nii.gz", "sbref.nii.gz", "t1_mni.AFF", "epi_t1.AFF",
                "init.txt", "brain.nii.gz", "t1_ras.txt", "ses1.nii.gz", "ses2.nii.gz", "ses3.nii.gz"]


def programs_on_path(test, *names):
    """Puts the program folder first on PATH (nipype finds commands there),
    or skips when a program is not built."""
    for name in names:
        if not os.path.exists(os.path.join(PROGRAMS, name)):
            test.skipTest("%s is not built in %s" % (name, PROGRAMS))
    previous = os.environ["PATH"]
    os.environ["PATH"] = PROGRAMS + os.pathsep + previous
    test.addCleanup(os.environ.__setitem__, "PATH", previous)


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
            (Register, dict(target_file="t1.nii.gz", source_file="epi.nii.gz", out_prefix="r",
                            target_mask="brain.nii.gz", target_mask_dilation=4, source_mask="epi.nii.gz",
                            measure="cc", engine="fd"),
             "razozo -target t1.nii.gz -source epi.nii.gz -o r -preset rigid -engine fd -cc -maskr epi.nii.gz"
             " -maskt brain.nii.gz -masktdi 4"),
            (Register, dict(target_file="t1.nii.gz", source_file="epi.nii.gz", out_prefix="r", measure="mi",
                            source_mask="brain.nii.gz", source_mask_dilation=2.5),
             "razozo -target t1.nii.gz -source epi.nii.gz -o r -preset rigid -MI 1 1 64 -maskr brain.nii.gz"
             " -maskrdi 2.5"),
            (ConvertTransform, dict(in_file="epi_t1.AFF", invert_xfm=True),
             "razozo-xfm invert epi_t1.AFF %s/epi_t1_inv.AFF" % here),
            (ConvertTransform, dict(in_file="epi_t1.AFF", in_file2="t1_mni.AFF", concat_xfm=True),
             "razozo-xfm compose %s/epi_t1_t1_mni.AFF t1_mni.AFF epi_t1.AFF" % here),
            (ConvertTransform, dict(in_file="t1_ras.txt", out_form="aff"),
             "razozo-xfm convert t1_ras.txt %s/t1_ras_aff.AFF -to aff" % here),
            (ConvertTransform, dict(in_file="epi_t1.AFF", describe=True, image_file="t1.nii.gz"),
             "razozo-xfm describe epi_t1.AFF -image t1.nii.gz"),
            (Template, dict(in_files=["ses1.nii.gz", "ses2.nii.gz", "ses3.nii.gz"]),
             "razozo-template -in ses1.nii.gz ses2.nii.gz ses3.nii.gz -o %s/ses1_template" % here),
            (Template, dict(in_files=["ses1.nii.gz", "ses2.nii.gz"], out_prefix="s", iterations=3, average="mean",
                            interpolation="cubic", threads=2),
             "razozo-template -in ses1.nii.gz ses2.nii.gz -o s -average mean -interp cubic -iterations 3 -threads 2"),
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
        with self.assertRaisesRegex(ValueError, "requires"):
            Register(target_file="t1.nii.gz", source_file="epi.nii.gz", target_mask_dilation=2).cmdline
        with self.assertRaisesRegex(OSError, "mutually exclusive"):
            ConvertTransform(in_file="epi_t1.AFF", invert_xfm=True, describe=True)
        with self.assertRaisesRegex(ValueError, "requires"):
            ConvertTransform(in_file="epi_t1.AFF", concat_xfm=True).cmdline

    def test_outputs_of_motion_correction_are_named_as_fsl_names_them(self):
        outputs = MotionCorrection(in_file="bold.nii.gz", out_prefix="m")._list_outputs()
        for name in ("out_file", "par_file", "mat_file", "mean_img", "rms_files"):
            self.assertIn(name, outputs)
        self.assertEqual(outputs["par_file"], os.path.abspath("m.par"))
        self.assertEqual(outputs["rms_files"], [os.path.abspath("m_abs.rms"), os.path.abspath("m_rel.rms")])
        self.assertEqual(MotionCorrection(in_file="bold.nii.gz", out_prefix="m", save_mats=True).cmdline,
                         "razozo-moco -in bold.nii.gz -o m -mats-dir %s" % os.path.abspath("m.mat"))

    def test_outputs_of_a_template_are_numbered_from_01(self):
        outputs = Template(in_files=["ses1.nii.gz", "ses2.nii.gz"], out_prefix="s")._list_outputs()
        self.assertEqual(outputs["template_file"], os.path.abspath("s_template.nii.gz"))
        self.assertEqual(outputs["transforms"], [os.path.abspath("s_01.AFF"), os.path.abspath("s_02.AFF")])
        self.assertEqual(outputs["resampled_files"], [os.path.abspath("s_01.nii.gz"), os.path.abspath("s_02.nii.gz")])

    def test_doctests(self):
        result = doctest.testmod(razozo.interfaces)
        self.assertGreater(result.attempted, 0)
        self.assertEqual(result.failed, 0)


class ProgramRuns(InFolderWithInputs):
    def test_motion_correction_of_a_3d_image_raises_the_program_error_line(self):
        programs_on_path(self, "razozo-moco")
        volume = os.path.abspath("volume.nii.gz")
        nibabel.save(nibabel.Nifti1Image(np.arange(512, dtype=np.int16).reshape(8, 8, 8), np.eye(4)), volume)
        with self.assertRaises(RazozoError) as raised:
            MotionCorrection(in_file=volume, out_prefix="m").run()
        self.assertEqual(str(raised.exception), 'error: "%s" is not a series: motion correction needs a 4-D image'
                                                " of at least two volumes" % volume)
        self.assertNotEqual(raised.exception.status, 0)

    def test_names_that_are_not_utf8(self):
        programs_on_path(self, "razozo-xfm", "razozo-moco")
        # nipype reads the programs' output as UTF-8, each byte that is not
        # shown as U+FFFD.
        ras = os.fsdecode(b"caf\xe9_ras.txt")
        np.savetxt(ras, np.diag([2.0, 1.0, 1.0, 1.0]), fmt="%.1f")
        described = ConvertTransform(in_file=ras, describe=True).run().outputs.description
        self.assertTrue(described.startswith("caf\ufffd_ras.txt: RAS\n"), described)
        out = ConvertTransform(in_file=ras, out_form="aff").run().outputs.out_file
        self.assertEqual(out, os.path.abspath(os.fsdecode(b"caf\xe9_ras_aff.AFF")))
        np.testing.assert_allclose(AffineFile(out).matrix, np.diag([2.0, 1.0, 1.0, 1.0]), atol=1e-6)
        volume = os.path.abspath(os.fsdecode(b"caf\xe9.nii.gz"))
        nibabel.save(nibabel.Nifti1Image(np.zeros((8, 8, 8), dtype=np.int16), np.eye(4)), volume)
        with self.assertRaises(RazozoError) as raised:
            MotionCorrection(in_file=volume, out_prefix="m").run()
        self.assertEqual(str(raised.exception), 'error: "%s" is not a series: motion correction needs a 4-D image'
                                                " of at least two volumes" % volume.replace("\udce9", "\ufffd"))

    def test_transform_inverted_concatenated_converted_and_described(self):
        programs_on_path(self, "razozo-xfm")
        # A rotation of 30 degrees about z with a shear-free scaling and a
        # shift, as a 4x4 RAS matrix.
        angle = np.radians(30)
        matrix = np.array([[1.2 * np.cos(angle), -np.sin(angle), 0, 5], [1.2 * np.sin(angle), np.cos(angle), 0, -3],
                           [0, 0, 0.8, 2], [0, 0, 0, 1]])
        np.savetxt("m_ras.txt", matrix, fmt="%.10f")
        aff = ConvertTransform(in_file="m_ras.txt", out_form="aff").run().outputs.out_file
        self.assertEqual(aff, os.path.abspath("m_ras_aff.AFF"))
        # The .AFF keeps its parameters to six decimals.
        np.testing.assert_allclose(AffineFile(aff).matrix, matrix, atol=1e-5)
        inverse = ConvertTransform(in_file=aff, invert_xfm=True).run().outputs.out_file
        self.assertEqual(inverse, os.path.abspath("m_ras_aff_inv.AFF"))
        np.testing.assert_allclose(AffineFile(inverse).matrix, np.linalg.inv(matrix), atol=1e-5)
        # in_file registers A to B (B world to A world), in_file2 B to C: the
        # registration of A to C maps a point of C through in_file2 first.
        shift = np.array([[1, 0, 0, 10], [0, 1, 0, 0], [0, 0, 1, -4], [0, 0, 0, 1]], dtype=float)
        np.savetxt("shift_ras.txt", shift, fmt="%.1f")
        both = ConvertTransform(in_file=aff, in_file2="shift_ras.txt", concat_xfm=True, out_file="both.AFF").run()
        self.assertEqual(both.outputs.out_file, os.path.abspath("both.AFF"))
        np.testing.assert_allclose(AffineFile("both.AFF").matrix, matrix @ shift, atol=1e-5)
        described = ConvertTransform(in_file=aff, describe=True).run().outputs
        self.assertIn("scales: 1.200000 1.000000 0.800000", described.description)
        self.assertIn("determinant: 0.960000", described.description)
        with self.assertRaises(RazozoError) as raised:
            ConvertTransform(in_file=aff, out_file="again.out").run()
        self.assertEqual(str(raised.exception),
                         "error: convert needs -to aff|itk|fsl|ras: again.out ends in none of .AFF, .mat, .txt, .tfm")

    def test_program_warning_is_a_python_warning(self):
        programs_on_path(self, "razozo")
        t1, t2 = os.path.join(DATA, "spm12_avg152T1.nii.gz"), os.path.join(DATA, "spm12_avg152T2.nii.gz")
        if not (os.path.exists(t1) and os.path.exists(t2)):
            self.skipTest("the shared images are not in %s" % DATA)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            outputs = Register(target_file=t1, source_file=t2, out_prefix="cc", preset="rigid-fast", measure="cc",
                               target_mask=t1, threads=1, save_image=False).run().outputs
        self.assertEqual([str(w.message) for w in caught if w.category is RazozoWarning],
                         ["the fast engine is not used: it evaluates only the default normalised mutual information"])
        self.assertEqual(outputs.out_matrix_file, os.path.abspath("cc.AFF"))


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
