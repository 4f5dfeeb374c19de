"""nipype interfaces of the razozo programs.

``Register`` runs ``razozo``, ``Apply`` runs ``razozo-apply`` and
``MotionCorrection`` runs ``razozo-moco``; each is a ``CommandLine``
interface whose outputs are the files the program writes.
``MotionCorrection`` names its outputs as ``fsl.MCFLIRT`` does where they
mean the same thing, so a pipeline can swap one for the other.
"""
import os

from nipype.interfaces.base import (CommandLine, CommandLineInputSpec, File, InputMultiObject, TraitedSpec,
                                    isdefined, traits)
from nipype.utils.filemanip import split_filename


def _in_working_folder(path, suffix):
    """The output name of an input file: its base name with ``suffix``, in
    the working folder (nipype runs each node in a folder of its own)."""
    _, base, _ = split_filename(path)
    return os.path.abspath(base + suffix)


class RegisterInputSpec(CommandLineInputSpec):
    target_file = File(exists=True, mandatory=True, argstr="-target %s", position=0,
                       desc="fixed image (target world)")
    source_file = File(exists=True, mandatory=True, argstr="-source %s", position=1,
                       desc="moving image, resampled onto the target grid")
    out_prefix = traits.Str(argstr="-o %s", position=2, genfile=True, hash_files=False,
                            desc="output prefix: PREFIX.AFF and PREFIX.nii.gz (default: the source's name + _reg)")
    preset = traits.Enum("rigid", "rigid-fast", "affine", argstr="-preset %s", position=3, usedefault=True,
                         desc="measured multi-level schedule (options below override it)")
    transform = traits.Enum("rig", "scale", "skew", "aff", argstr="-%s",
                            desc="degrees of freedom: rigid, +scaling, +skew, 12-dof affine")
    threads = traits.Int(argstr="-threads %d", desc="threads (0: all cores); the result is the same for every count")
    search = traits.Bool(argstr="-search", xor=["search_flips"],
                         desc="global search over every orientation before the levels (any starting pose)")
    search_flips = traits.Bool(argstr="-search-flips", xor=["search"],
                               desc="the global search with mirrored candidates too (headers of the wrong handedness)")
    symmetric = traits.Bool(argstr="-symmetric",
                            desc="register through the halfway space: swapping the images gives the inverse")
    save_image = traits.Bool(True, usedefault=True, argstr="-notsaveimage",
                             desc="write the source resampled onto the target grid")
    qc_file = File(argstr="-qc %s", hash_files=False, desc="quality-control picture (.png)")
    itk_file = File(argstr="-export-itk %s", hash_files=False, desc="also write the result as an ITK text file")
    fsl_file = File(argstr="-export-fsl %s", hash_files=False, desc="also write the result as an FSL matrix")
    ras_file = File(argstr="-export-ras %s", hash_files=False, desc="also write the result as a 4x4 RAS matrix")
    init_affine = File(exists=True, argstr="-pre 0 %s", xor=["init_itk", "init_fsl", "init_ras"],
                       desc="start from a razozo .AFF file")
    init_itk = File(exists=True, argstr="-import-itk %s", xor=["init_affine", "init_fsl", "init_ras"],
                    desc="start from an ITK affine text file")
    init_fsl = File(exists=True, argstr="-import-fsl %s", xor=["init_affine", "init_itk", "init_ras"],
                    desc="start from an FSL FLIRT matrix")
    init_ras = File(exists=True, argstr="-import-ras %s", xor=["init_affine", "init_itk", "init_fsl"],
                    desc="start from a 4x4 RAS world matrix")


class RegisterOutputSpec(TraitedSpec):
    out_matrix_file = File(exists=True, desc="the transformation (.AFF), target world to source world")
    out_file = File(desc="the source resampled onto the target grid")
    qc_file = File(desc="quality-control picture")
    itk_file = File(desc="the result as an ITK text file")
    fsl_file = File(desc="the result as an FSL matrix")
    ras_file = File(desc="the result as a 4x4 RAS matrix")


class Register(CommandLine):
    """Global linear registration with ``razozo``.

    Examples
    --------
    >>> from razozo.interfaces import Register
    >>> reg = Register(target_file="t1.nii.gz", source_file="epi.nii.gz", out_prefix="epi_to_t1")
    >>> reg.cmdline
    'razozo -target t1.nii.gz -source epi.nii.gz -o epi_to_t1 -preset rigid'
    >>> reg.inputs.transform = "aff"
    >>> reg.inputs.threads = 2
    >>> reg.inputs.save_image = False
    >>> reg.cmdline
    'razozo -target t1.nii.gz -source epi.nii.gz -o epi_to_t1 -preset rigid -notsaveimage -threads 2 -aff'
    """

    _cmd = "razozo"
    input_spec = RegisterInputSpec
    output_spec = RegisterOutputSpec

    def _format_arg(self, name, spec, value):
        if name == "save_image":
            return None if value else spec.argstr
        return super()._format_arg(name, spec, value)

    def _gen_filename(self, name):
        if name == "out_prefix":
            return _in_working_folder(self.inputs.source_file, "_reg")
        return None

    def _prefix(self):
        if isdefined(self.inputs.out_prefix):
            return os.path.abspath(self.inputs.out_prefix)
        return self._gen_filename("out_prefix")

    def _list_outputs(self):
        outputs = self.output_spec().get()
        outputs["out_matrix_file"] = self._prefix() + ".AFF"
        if self.inputs.save_image:
            outputs["out_file"] = self._prefix() + ".nii.gz"
        for name in ("qc_file", "itk_file", "fsl_file", "ras_file"):
            if isdefined(getattr(self.inputs, name)):
                outputs[name] = os.path.abspath(getattr(self.inputs, name))
        return outputs


class ApplyInputSpec(CommandLineInputSpec):
    reference_file = File(exists=True, mandatory=True, argstr="-ref %s", position=0,
                          desc="image whose grid (size, spacing, qform and sform) the output takes")
    in_file = File(exists=True, mandatory=True, argstr="-in %s", position=1, desc="image to resample")
    out_file = File(argstr="-o %s", position=2, genfile=True, hash_files=False,
                    desc="resampled image (default: the input's name + _res.nii.gz)")
    transforms = InputMultiObject(File(exists=True), argstr="%s", position=3,
                                  desc="transformations from the reference world outward (.AFF, ITK, FSL, RAS)")
    invert_transform_flags = InputMultiObject(traits.Bool(), requires=["transforms"],
                                              desc="per transformation: use its inverse")
    interpolation = traits.Enum("linear", "nearest", "cubic", "sinc", "label", argstr="-interp %s",
                                desc="interpolation (label: for label images)")
    out_type = traits.Enum("keep", "uint8", "int16", "int32", "float32", argstr="-type %s",
                           desc="data type of the output (keep: the input's)")
    pad_value = traits.Float(argstr="-pad %g", desc="value of points outside the input")
    threads = traits.Int(argstr="-threads %d", desc="threads (0: all cores)")


class ApplyOutputSpec(TraitedSpec):
    out_file = File(exists=True, desc="the resampled image")


class Apply(CommandLine):
    """Resampling through a chain of transformations with ``razozo-apply``.

    Examples
    --------
    >>> from razozo.interfaces import Apply
    >>> res = Apply(reference_file="mni.nii.gz", in_file="epi.nii.gz", out_file="epi_mni.nii.gz")
    >>> res.inputs.transforms = ["t1_mni.AFF", "epi_t1.AFF"]
    >>> res.inputs.invert_transform_flags = [False, True]
    >>> res.inputs.interpolation = "cubic"
    >>> res.cmdline
    'razozo-apply -ref mni.nii.gz -in epi.nii.gz -o epi_mni.nii.gz -t t1_mni.AFF -t epi_t1.AFF,inv -interp cubic'
    """

    _cmd = "razozo-apply"
    input_spec = ApplyInputSpec
    output_spec = ApplyOutputSpec

    def _format_arg(self, name, spec, value):
        if name == "transforms":
            flags = self.inputs.invert_transform_flags if isdefined(self.inputs.invert_transform_flags) else []
            if flags and len(flags) != len(value):
                raise ValueError("invert_transform_flags has %d entries for %d transforms" % (len(flags), len(value)))
            flags = flags or [False] * len(value)
            return " ".join("-t %s%s" % (path, ",inv" if inverted else "") for path, inverted in zip(value, flags))
        return super()._format_arg(name, spec, value)

    def _gen_filename(self, name):
        if name == "out_file":
            return _in_working_folder(self.inputs.in_file, "_res.nii.gz")
        return None

    def _list_outputs(self):
        outputs = self.output_spec().get()
        outputs["out_file"] = os.path.abspath(self.inputs.out_file) if isdefined(self.inputs.out_file) \
            else self._gen_filename("out_file")
        return outputs


class MotionCorrectionInputSpec(CommandLineInputSpec):
    in_file = File(exists=True, mandatory=True, argstr="-in %s", position=0, desc="4-D series")
    out_prefix = traits.Str(argstr="-o %s", position=1, genfile=True, hash_files=False,
                            desc="prefix of every output (default: the series' name + _mcf)")
    ref_vol = traits.Int(argstr="-refvol %d", xor=["ref_file", "mean_vol"],
                         desc="reference volume, counting from 0 (default: the middle one)")
    ref_file = File(exists=True, argstr="-reffile %s", xor=["ref_vol", "mean_vol"],
                    desc="a separate reference image")
    mean_vol = traits.Bool(argstr="-mean", xor=["ref_vol", "ref_file"],
                           desc="register to the mean of the corrected series (two passes)")
    interpolation = traits.Enum("linear", "cubic", "sinc", argstr="-interp %s",
                                desc="interpolation of the corrected series")
    transform_file = File(exists=True, argstr="-t %s", requires=["grid_file"],
                          desc="further transformation, to write the series onto grid_file in one resampling")
    grid_file = File(exists=True, argstr="-ref %s", requires=["transform_file"],
                     desc="grid of the corrected series when transform_file is given")
    fd_radius = traits.Float(argstr="-fd-radius %g", desc="sphere radius (mm) of the framewise displacement")
    threads = traits.Int(argstr="-threads %d", desc="threads (0: all cores)")
    save_mats = traits.Bool(argstr="-mats-dir %s",
                            desc="also write one FSL matrix a volume, PREFIX.mat/MAT_0000... (as MCFLIRT's -mats)")


class MotionCorrectionOutputSpec(TraitedSpec):
    out_file = File(exists=True, desc="corrected series")
    mean_img = File(exists=True, desc="mean of the corrected series")
    par_file = File(exists=True, desc="motion parameters as an FSL .par: rx ry rz (radians) tx ty tz (mm)")
    mat_file = traits.List(File(exists=True), desc="with save_mats: one FSL matrix a volume (MAT_0000...)")
    world_mats_file = File(exists=True, desc="one 4x4 world matrix a volume, reference world to that volume's world")
    rms_files = traits.List(File(exists=True),
                            desc="MCFLIRT's RMS files: PREFIX_abs.rms (against the reference) and PREFIX_rel.rms")
    motion_table = File(exists=True, desc="confounds table (fMRIPrep's column names, n/a where missing)")
    motion_plot = File(exists=True, desc="plot of the motion parameters and the framewise displacement")
    qc_file = File(exists=True, desc="quality-control picture of the reference against the mean")


class MotionCorrection(CommandLine):
    """Head-motion correction of a 4-D series with ``razozo-moco``.

    Examples
    --------
    >>> from razozo.interfaces import MotionCorrection
    >>> moco = MotionCorrection(in_file="bold.nii.gz", out_prefix="bold_mcf", ref_vol=0, threads=2)
    >>> moco.cmdline
    'razozo-moco -in bold.nii.gz -o bold_mcf -refvol 0 -threads 2'
    """

    _cmd = "razozo-moco"
    input_spec = MotionCorrectionInputSpec
    output_spec = MotionCorrectionOutputSpec

    def _gen_filename(self, name):
        if name == "out_prefix":
            return _in_working_folder(self.inputs.in_file, "_mcf")
        return None

    def _prefix(self):
        return os.path.abspath(self.inputs.out_prefix) if isdefined(self.inputs.out_prefix) \
            else self._gen_filename("out_prefix")

    def _format_arg(self, name, spec, value):
        if name == "save_mats":
            return spec.argstr % (self._prefix() + ".mat") if value else ""
        return super()._format_arg(name, spec, value)

    def _list_outputs(self):
        prefix = self._prefix()
        outputs = self.output_spec().get()
        outputs["out_file"] = prefix + ".nii.gz"
        outputs["mean_img"] = prefix + "_mean.nii.gz"
        outputs["par_file"] = prefix + ".par"
        if isdefined(self.inputs.save_mats) and self.inputs.save_mats:
            import nibabel
            volumes = nibabel.load(self.inputs.in_file).shape[3]
            outputs["mat_file"] = [os.path.join(prefix + ".mat", "MAT_%04d" % v) for v in range(volumes)]
        outputs["world_mats_file"] = prefix + "_mats.txt"
        outputs["motion_table"] = prefix + "_motion.tsv"
        outputs["rms_files"] = [prefix + "_abs.rms", prefix + "_rel.rms"]
        outputs["motion_plot"] = prefix + "_motion.png"
        outputs["qc_file"] = prefix + "_qc.png"
        return outputs
