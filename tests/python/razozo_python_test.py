#!/usr/bin/env python3
"""The Python package on real pairs: the matrix it returns is the .AFF's, the
files it lists were written, a failing program raises with its error line,
its warning lines become Python warnings, file names that are not UTF-8 go
through, and keywords the programs do not know are refused before a run.
Usage: razozo_python_test.py python-folder program-folder data-folder"""
import functools
import os
import re
import sys
import tempfile
import unittest
import warnings

PYTHON = sys.argv.pop(1)
SOURCES = os.path.dirname(os.path.abspath(PYTHON))
sys.path.insert(0, PYTHON)
PROGRAMS = os.path.abspath(sys.argv.pop(1))
DATA = sys.argv.pop(1)

import numpy as np  # noqa: E402

import razozo  # noqa: E402
from razozo._options import MOCO_KEYWORDS, MOCO_OWN, REGISTER_KEYWORDS, REGISTER_OWN  # noqa: E402
from razozo._programs import option_words  # noqa: E402

NOT_A_SERIES = 'error: "%s" is not a series: motion correction needs a 4-D image of at least two volumes'


def data(name):
    path = os.path.join(DATA, name)
    if not os.path.exists(path):
        raise unittest.SkipTest("%s is absent (the shared images are not here)" % path)
    return path


def matrix_section(path):
    """The four rows under "#matrix#", read independently of the package."""
    with open(path) as stream:
        lines = stream.read().splitlines()
    start = lines.index("#matrix#") + 1
    return np.array([[float(v) for v in line.split()] for line in lines[start:start + 4]])


class Register(unittest.TestCase):
    def setUp(self):
        razozo.use_programs_in(PROGRAMS)
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_matrix_and_files_are_those_written(self):
        prefix = os.path.join(self.folder.name, "t2_to_t1")
        itk = prefix + "_itk.txt"
        result = razozo.register(data("spm12_avg152T1.nii.gz"), data("spm12_avg152T2.nii.gz"), prefix,
                                 preset="rigid-fast", threads=1, export_itk=itk)
        np.testing.assert_array_equal(result.matrix, matrix_section(prefix + ".AFF"))
        self.assertEqual(result.files, [prefix + ".AFF", prefix + ".nii.gz", itk])
        # The templates are aligned up to a fraction of a millimetre.
        self.assertLess(np.abs(result.matrix - np.eye(4)).max(), 1.0)
        self.assertEqual(result.affine.angles.shape, (3,))

    def test_without_image_lists_only_the_transformation(self):
        prefix = os.path.join(self.folder.name, "r")
        result = razozo.register(data("spm12_avg152T1.nii.gz"), data("spm12_avg152PD.nii.gz"), prefix,
                                 preset="rigid-fast", threads=1, notsaveimage=True)
        self.assertEqual(result.files, [prefix + ".AFF"])
        self.assertFalse(os.path.exists(prefix + ".nii.gz"))

    def test_failure_raises_the_program_error_line(self):
        prefix = os.path.join(self.folder.name, "r")
        with self.assertRaises(razozo.RazozoError) as raised:
            razozo.register(data("spm12_avg152T1.nii.gz"), os.path.join(self.folder.name, "absent.nii.gz"), prefix)
        self.assertTrue(str(raised.exception).startswith("error: "), str(raised.exception))
        self.assertNotEqual(raised.exception.status, 0)
        self.assertFalse(os.path.exists(prefix + ".AFF"))

    def test_apply_resamples_through_the_result(self):
        if not os.path.exists(os.path.join(PROGRAMS, "razozo-apply")):
            self.skipTest("razozo-apply is not built in %s" % PROGRAMS)
        prefix = os.path.join(self.folder.name, "r")
        t1, t2 = data("spm12_avg152T1.nii.gz"), data("spm12_avg152T2.nii.gz")
        razozo.register(t1, t2, prefix, preset="rigid-fast", threads=1)
        out = razozo.apply(t1, t2, prefix + "_applied.nii.gz", transforms=[prefix + ".AFF"], threads=1)
        self.assertEqual(out, prefix + "_applied.nii.gz")
        # The registration's own output through the same matrix; the two
        # resamplers treat the grid's outermost voxels differently, so
        # those are left out.
        import nibabel
        applied, own = nibabel.load(out).get_fdata(), nibabel.load(prefix + ".nii.gz").get_fdata()
        self.assertEqual(applied.shape, own.shape)
        inner = (slice(1, -1),) * 3
        self.assertGreater(np.corrcoef(applied[inner].ravel(), own[inner].ravel())[0, 1], 0.999)
        with self.assertRaises(razozo.RazozoError):
            razozo.apply(t1, t2, prefix + "_bad.nii.gz", transforms=[(prefix + "_absent.AFF", True)])

    def test_motion_correct_reads_back_parameters_and_matrices(self):
        if not os.path.exists(os.path.join(PROGRAMS, "razozo-moco")):
            self.skipTest("razozo-moco is not built in %s" % PROGRAMS)
        series = data("4d/xa30_bold.nii.gz")
        prefix = os.path.join(self.folder.name, "bold_mcf")
        result = razozo.motion_correct(series, prefix, refvol=0, threads=1)
        volumes = 20
        self.assertEqual(result.parameters.shape, (volumes, 6))
        self.assertEqual(result.matrices.shape, (volumes, 4, 4))
        # The reference volume does not move; the others move little.
        np.testing.assert_allclose(result.matrices[0], np.eye(4), atol=1e-6)
        self.assertLess(np.abs(result.parameters[:, 3:]).max(), 5.0)
        suffixes = [".nii.gz", "_mean.nii.gz", ".par", "_motion.tsv", "_mats.txt", "_motion.png", "_qc.png"]
        self.assertEqual(result.files, [prefix + suffix for suffix in suffixes])
        with self.assertRaises(razozo.RazozoError) as raised:
            razozo.motion_correct(data("spm12_avg152T1.nii.gz"), prefix + "_3d")
        self.assertEqual(str(raised.exception), NOT_A_SERIES % data("spm12_avg152T1.nii.gz"))

    def test_template_reads_back_one_map_an_image(self):
        if not os.path.exists(os.path.join(PROGRAMS, "razozo-template")):
            self.skipTest("razozo-template is not built in %s" % PROGRAMS)
        images = [data("spm12_avg152T1.nii.gz"), data("spm12_single_subj_T1.nii.gz")]
        prefix = os.path.join(self.folder.name, "sub")
        result = razozo.make_template(images, prefix, iterations=1, threads=1)
        self.assertEqual(result.files, [prefix + name for name in
                                        ("_template.nii.gz", "_01.AFF", "_02.AFF", "_01.nii.gz", "_02.nii.gz")])
        for path, matrix in zip(result.files[1:3], result.matrices):
            np.testing.assert_allclose(matrix, matrix_section(path), atol=1e-5)
        self.assertTrue(all(os.path.exists(path) for path in result.files))
        with self.assertRaises(razozo.RazozoError) as raised:
            razozo.make_template(images[:1], prefix)
        self.assertIn("at least two images", str(raised.exception))

    def test_missing_program_says_where_it_looked(self):
        razozo.use_programs_in(self.folder.name)
        with self.assertRaisesRegex(FileNotFoundError, "razozo: no such program in"):
            razozo.register("a.nii", "b.nii", "out")


class Warnings(unittest.TestCase):
    def setUp(self):
        razozo.use_programs_in(PROGRAMS)
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_program_warning_is_a_python_warning_and_the_result_comes_back(self):
        prefix = os.path.join(self.folder.name, "cc")
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            result = razozo.register(data("spm12_avg152T1.nii.gz"), data("spm12_avg152T2.nii.gz"), prefix,
                                     preset="rigid-fast", threads=1, notsaveimage=True, cc=True)
        self.assertEqual([(w.category, str(w.message)) for w in caught],
                         [(razozo.RazozoWarning,
                           "the fast engine is not used: it evaluates only the default normalised mutual information")])
        # Reported at the caller's line, not inside the package.
        self.assertEqual(caught[0].filename, __file__)
        self.assertEqual(result.files, [prefix + ".AFF"])
        np.testing.assert_array_equal(result.matrix, matrix_section(prefix + ".AFF"))


class Keywords(unittest.TestCase):
    def test_unknown_keyword_is_refused_before_the_program_runs(self):
        # An empty program folder: reaching the program would raise
        # FileNotFoundError instead.
        with tempfile.TemporaryDirectory() as empty:
            razozo.use_programs_in(empty)
            register = functools.partial(razozo.register, "a.nii", "b.nii", "out")
            motion_correct = functools.partial(razozo.motion_correct, "bold.nii", "out")
            cases = [
                (register, {"export_fls": "x.mat"},
                 "register() got an unexpected keyword argument 'export_fls' (did you mean 'export_fsl'?)"),
                (register, {"thread": 2},
                 "register() got an unexpected keyword argument 'thread' (did you mean 'threads'?)"),
                (register, {"qqq": 1}, "register() got an unexpected keyword argument 'qqq'"),
                (register, {"o": "elsewhere"}, "register() got an unexpected keyword argument 'o'"),
                (motion_correct, {"fd_radus": 40},
                 "motion_correct() got an unexpected keyword argument 'fd_radus' (did you mean 'fd_radius'?)"),
            ]
            for function, options, message in cases:
                with self.assertRaises(TypeError) as raised:
                    function(**options)
                self.assertEqual(str(raised.exception), message)
            with self.assertRaisesRegex(FileNotFoundError, "razozo: no such program in"):
                register(export_fsl="x.mat", search_flips=True, Reg=2)

    def test_keywords_are_the_names_of_the_option_tables(self):
        for source, keywords, own in [("app/razozoOptionTable.cpp", REGISTER_KEYWORDS, REGISTER_OWN),
                                      ("moco/razozoMocoOptions.cpp", MOCO_KEYWORDS, MOCO_OWN)]:
            path = os.path.join(SOURCES, source)
            if not os.path.exists(path):
                self.skipTest("%s is absent (not a source tree)" % path)
            with open(path) as stream:
                table = set(re.findall(r'\{"(-[^"]+)", S::', stream.read()))
            self.assertGreater(len(table), 10, path)
            known = keywords | own
            self.assertEqual((table - known, known - table), (set(), set()),
                             "%s against python/razozo/_options.py: (options it lacks, options the table lacks)"
                             % source)
            self.assertFalse(keywords & own, source)


class FileNames(unittest.TestCase):
    """Names that are not UTF-8, as os.fsdecode gives them: the programs echo
    them byte for byte in their output."""

    def setUp(self):
        razozo.use_programs_in(PROGRAMS)
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def named(self, data_name, raw_name):
        path = os.path.join(self.folder.name, os.fsdecode(raw_name))
        os.symlink(data(data_name), path)
        return path

    def test_results_come_back_and_failures_raise_with_the_name(self):
        target = self.named("spm12_avg152T1.nii.gz", b"caf\xe9_t1.nii.gz")
        source = self.named("spm12_avg152T2.nii.gz", b"caf\xe9_t2.nii.gz")
        prefix = os.path.join(self.folder.name, os.fsdecode(b"r\xe9sultat"))
        result = razozo.register(target, source, prefix, preset="rigid-fast", threads=1, notsaveimage=True)
        self.assertEqual(result.files, [prefix + ".AFF"])
        np.testing.assert_array_equal(result.matrix, matrix_section(prefix + ".AFF"))
        if not os.path.exists(os.path.join(PROGRAMS, "razozo-moco")):
            self.skipTest("razozo-moco is not built in %s" % PROGRAMS)
        with self.assertRaises(razozo.RazozoError) as raised:
            razozo.motion_correct(target, prefix + "_mcf")
        self.assertEqual(str(raised.exception), NOT_A_SERIES % target)


class Words(unittest.TestCase):
    def test_keyword_options_become_program_words(self):
        cases = [
            ({"threads": 2}, ["-threads", "2"]),
            ({"steps": [60, 40]}, ["-steps", "60", "40"]),
            ({"export_itk": "x.txt"}, ["-export-itk", "x.txt"]),
            ({"notsaveimage": True, "computeinverse": False, "qc": None}, ["-notsaveimage"]),
            ({"Reg": 2, "sub": (8, 8, 8)}, ["-Reg", "2", "-sub", "8", "8", "8"]),
        ]
        for options, words in cases:
            self.assertEqual(option_words(options), words, options)


class Files(unittest.TestCase):
    def test_matrix_list_and_parameters(self):
        with tempfile.TemporaryDirectory() as folder:
            mats = os.path.join(folder, "m_mats.txt")
            with open(mats, "w") as stream:
                stream.write("# volume 0\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n\n# volume 1\n"
                             "1 0 0 2.5\n0 1 0 0\n0 0 1 -1\n0 0 0 1\n")
            matrices = razozo.read_matrix_list(mats)
            self.assertEqual(matrices.shape, (2, 4, 4))
            self.assertEqual(matrices[1, 0, 3], 2.5)
            with open(mats, "a") as stream:
                stream.write("1 2 3\n")
            with self.assertRaises(ValueError):
                razozo.read_matrix_list(mats)
            par = os.path.join(folder, "m.par")
            with open(par, "w") as stream:
                stream.write("0.01 0 0 1 2 3\n")
            self.assertEqual(razozo.read_parameters(par).shape, (1, 6))


if __name__ == "__main__":
    unittest.main()
