"""razozo from Python: register images, apply a result, correct head motion.

Each function runs the installed program (found on PATH, or in the folder
given to ``use_programs_in``) and reads back the files it wrote; nothing is
parsed from the programs' progress text. A program that fails raises
``RazozoError`` with its error line.

>>> import razozo
>>> result = razozo.register("t1.nii.gz", "epi.nii.gz", "epi_to_t1")  # doctest: +SKIP
>>> result.matrix.shape  # doctest: +SKIP
(4, 4)
"""
import os

from razozo._programs import RazozoError, option_words, run, use_programs_in
from razozo.affine import AffineFile, read_matrix_list, read_parameters

__all__ = ["register", "apply", "motion_correct", "AffineFile", "RazozoError", "use_programs_in",
           "read_matrix_list", "read_parameters", "RegistrationResult", "MotionCorrectionResult"]


def _existing(paths):
    return [os.fspath(p) for p in paths if p and os.path.exists(p)]


class RegistrationResult:
    """What ``register`` wrote: ``matrix`` (4x4, target world to source
    world, mm), ``affine`` (the .AFF file read back) and ``files`` (the
    paths written, the .AFF first)."""

    def __init__(self, affine, files):
        self.affine = affine
        self.matrix = affine.matrix
        self.files = files


class MotionCorrectionResult:
    """What ``motion_correct`` wrote: ``parameters`` (one row a volume: rx ry
    rz in radians, tx ty tz in mm, as in the .par file), ``matrices`` (one
    4x4 world matrix a volume, reference world to that volume's world) and
    ``files`` (the paths written)."""

    def __init__(self, parameters, matrices, files):
        self.parameters = parameters
        self.matrices = matrices
        self.files = files


def register(target, source, output, preset="rigid", **options):
    """Registers ``source`` (moving) to ``target`` (fixed) and writes
    ``output``.AFF and, unless ``notsaveimage=True``, ``output``.nii.gz.

    ``preset`` is one of ``rigid``, ``rigid-fast``, ``affine`` or None (the
    options then give the whole schedule). Further keyword options are the
    program's options without the dash, ``_`` standing for ``-``:
    ``threads=2``, ``steps=[60, 40]``, ``export_itk="x.txt"``, ``qc="qc.png"``,
    ``computeinverse=True``."""
    output = os.fspath(output)
    words = ["-target", target, "-source", source, "-o", output]
    if preset is not None:
        words += ["-preset", preset]
    run("razozo", words + option_words(options))
    affine = AffineFile(output + ".AFF")
    written = [output + ".AFF"]
    if not options.get("notsaveimage"):
        written.append(output + ".nii.gz")
    if options.get("computeinverse"):
        written.append(output + "INV.AFF")
    written += [options.get(name) for name in ("export_itk", "export_fsl", "export_ras", "qc")]
    return RegistrationResult(affine, _existing(written))


def _transform_word(entry):
    """``path`` or ``(path, inverted)`` as a ``-t`` value."""
    if isinstance(entry, (tuple, list)):
        path, inverted = entry
        return os.fspath(path) + (",inv" if inverted else "")
    return os.fspath(entry)


def apply(reference, image, output, transforms=(), interp=None, type=None, pad=None, threads=None):
    """Resamples ``image`` onto the grid of ``reference`` through the chain
    ``transforms`` (paths, or ``(path, True)`` for an inverted step), listed
    from the reference outward as razozo-apply's ``-t`` options; answers the
    output path."""
    words = ["-ref", reference, "-in", image, "-o", output]
    for entry in transforms:
        words += ["-t", _transform_word(entry)]
    words += option_words({"interp": interp, "type": type, "pad": pad, "threads": threads})
    run("razozo-apply", words)
    return os.fspath(output)


def motion_correct(series, prefix, refvol=None, reffile=None, mean=False, interp=None, threads=None, **options):
    """Corrects head motion in a 4-D ``series``, writing the files of
    razozo-moco under ``prefix``. The reference is the middle volume unless
    ``refvol`` (counting from 0), ``reffile`` or ``mean=True`` is given."""
    prefix = os.fspath(prefix)
    words = ["-in", series, "-o", prefix]
    words += option_words({"refvol": refvol, "reffile": reffile, "mean": mean, "interp": interp,
                           "threads": threads})
    run("razozo-moco", words + option_words(options))
    names = [prefix + suffix for suffix in (".nii.gz", "_mean.nii.gz", ".par", "_motion.tsv", "_mats.txt",
                                             "_abs.rms", "_rel.rms", "_motion.png", "_qc.png")]
    return MotionCorrectionResult(read_parameters(prefix + ".par"), read_matrix_list(prefix + "_mats.txt"),
                                  _existing(names))
