"""razozo from Python: register images, apply a result, correct head motion.

Each function runs the installed program (found on PATH, or in the folder
given to ``use_programs_in``) and reads back the files it wrote; nothing is
parsed from the programs' progress text. A program that fails raises
``RazozoError`` with its error line; a program's warning lines become
``RazozoWarning`` warnings, and a keyword that names none of its options
is refused (TypeError) before it runs.

>>> import razozo
>>> result = razozo.register("t1.nii.gz", "epi.nii.gz", "epi_to_t1")  # doctest: +SKIP
>>> result.matrix.shape  # doctest: +SKIP
(4, 4)
"""
import os

from razozo._options import MOCO_KEYWORDS, REGISTER_KEYWORDS
from razozo._programs import RazozoError, RazozoWarning, check_keywords, option_words, run, use_programs_in
from razozo.affine import AffineFile, read_matrix_list, read_parameters

__all__ = ["register", "apply", "motion_correct", "make_template", "AffineFile", "RazozoError", "RazozoWarning",
           "use_programs_in", "read_matrix_list", "read_parameters", "RegistrationResult", "MotionCorrectionResult",
           "TemplateResult"]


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


class TemplateResult:
    """What ``make_template`` wrote: ``template`` (the template image's
    path), ``affines`` (one .AFF read back an image, template world to that
    image's world, in the order given), ``resampled`` (each image in the
    template's grid) and ``files`` (every path written)."""

    def __init__(self, template, affines, resampled):
        self.template = template
        self.affines = affines
        self.matrices = [affine.matrix for affine in affines]
        self.resampled = resampled
        self.files = [template] + [affine.path for affine in affines] + resampled


def register(target, source, output, preset="rigid", **options):
    """Registers ``source`` (moving) to ``target`` (fixed) and writes
    ``output``.AFF and, unless ``notsaveimage=True``, ``output``.nii.gz.

    ``preset`` is one of ``rigid``, ``rigid-fast``, ``affine`` or None (the
    options then give the whole schedule). Further keyword options are the
    program's options without the dash, ``_`` standing for ``-``:
    ``threads=2``, ``steps=[60, 40]``, ``export_itk="x.txt"``, ``qc="qc.png"``,
    ``computeinverse=True``."""
    check_keywords("register", options, REGISTER_KEYWORDS)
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


def make_template(images, prefix, affine=False, iterations=None, interp=None, average=None, threads=None):
    """An unbiased template of ``images`` (two or more) with razozo-template:
    ``prefix``_template.nii.gz, and for the NN-th image (from 01)
    ``prefix``_NN.AFF and ``prefix``_NN.nii.gz. ``affine=True`` for 12
    degrees of freedom (rigid otherwise); ``average`` is "median" or "mean"."""
    prefix = os.fspath(prefix)
    images = [os.fspath(image) for image in images]
    words = ["-in"] + images + ["-o", prefix] + (["-affine"] if affine else [])
    words += option_words({"iterations": iterations, "interp": interp, "average": average, "threads": threads})
    run("razozo-template", words)
    width = max(2, len(str(len(images))))
    numbers = ["%0*d" % (width, i + 1) for i in range(len(images))]
    return TemplateResult(prefix + "_template.nii.gz", [AffineFile("%s_%s.AFF" % (prefix, n)) for n in numbers],
                          ["%s_%s.nii.gz" % (prefix, n) for n in numbers])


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
    check_keywords("motion_correct", options, MOCO_KEYWORDS)
    prefix = os.fspath(prefix)
    words = ["-in", series, "-o", prefix]
    words += option_words({"refvol": refvol, "reffile": reffile, "mean": mean, "interp": interp,
                           "threads": threads})
    run("razozo-moco", words + option_words(options))
    names = [prefix + suffix for suffix in (".nii.gz", "_mean.nii.gz", ".par", "_motion.tsv", "_mats.txt",
                                             "_motion.png", "_qc.png")]
    return MotionCorrectionResult(read_parameters(prefix + ".par"), read_matrix_list(prefix + "_mats.txt"),
                                  _existing(names))
