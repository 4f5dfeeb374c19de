"""nipype interfaces of the razozo programs.

``Register`` runs ``razozo``, ``Apply`` runs ``razozo-apply``,
``MotionCorrection`` runs ``razozo-moco``, ``ConvertTransform`` runs
``razozo-xfm`` and ``Template`` runs ``razozo-template``; each is a
``CommandLine`` interface whose outputs are the files the program writes.
``MotionCorrection`` and ``ConvertTransform`` name their inputs and outputs
as ``fsl.MCFLIRT`` and ``fsl.ConvertXFM`` do where they mean the same thing,
so a pipeline can swap one for the other. A program that fails raises
``RazozoError`` with its error line; its warning lines become
``RazozoWarning`` warnings.
"""
import os

from nipype.interfaces.base import (CommandLine, CommandLineInputSpec, File, InputMultiObject, TraitedSpec,
                                    isdefined, traits)
from nipype.utils.filemanip import split_filename

from razozo._programs import RazozoError, error_message, warn_of


def _in_working_folder(path, suffix):
    """The output name of an input file: its base name with ``suffix``, in
    the working folder (nipype runs each node in a folder of its own)."""
    _, base, _ = split_filename(path)
    return os.path.abspath(base + suffix)


class ProgramCommand(CommandLine):
    """A razozo program as a nipype command. nipype itself goes on after a
    failed run to collect the outputs and reports the first one missing,
    hiding why the program stopped; here the run ends with the program's
    error line (RazozoError) instead. Its warning lines become
    RazozoWarning warnings."""

    # nipype's "stream" reading decodes each 4096-byte read strictly, so a
    # file name that is not UTF-8 (the programs echo names byte for byte),
    # or a character cut at the edge of a read, stops it in the middle of a
    # run that went well; "allatonce" decodes the whole output and replaces
    # what is not UTF-8. nipype's MultiProc makes the same switch.
    _terminal_output = "allatonce"

    def _run_interface(self, runtime, correct_return_codes=(0,)):
        runtime = super()._run_interface(runtime, correct_return_codes)
        # With terminal_output "file" standard error is merged into the log.
        errors = runtime.stderr or runtime.merged or ""
        warn_of(errors, stacklevel=1)
        if runtime.returncode not in correct_return_codes:
            raise RazozoError(error_message(errors, runtime.returncode), runtime.returncode, runtime.cmdline)
        return runtime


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
    target_mask = File(exists=True, argstr="-maskt %s", desc="mask of the target: only its voxels above 0 are sampled")
    source_mask = File(exists=True, argstr="-maskr %s", desc="mask of the source: only its voxels above 0 are sampled")
    target_mask_dilation = traits.Float(argstr="-masktdi %g", requires=["target_mask"],
                                        desc="grow the target mask by this many mm")
    source_mask_dilation = traits.Float(argstr="-maskrdi %g", requires=["source_mask"],
                                        desc="grow the source mask by this many mm")
    measure = traits.Enum("nmi", "mi", "cc", "ssd", "rms", "je", argstr="%s",
                          desc="similarity: normalised mutual information (the default, and the only one of the fast "
                               "engine the presets use), mutual information, squared correlation coefficient, "
                               "minus sum of squared differences, minus root mean square difference, joint entropy")
    engine = traits.Enum("fast", "fd", argstr="-engine %s",
                         desc="fast: exact NMI gradient and L-BFGS steps, as the presets use; fd: finite differences")
    init_affine = File(exists=True, argstr="-pre 0 %s", xor=["init_itk", "init_fsl", "init_ras"],
                       desc="start from a razozo .AFF file")
    init_itk = File(exists=True, argstr="-import-itk %s", xor=["init_affine", "init_fsl", "init_ras"],
                    desc="start from an ITK affine text file")
    init_fsl = File(exists=True, argstr="-import-fsl %s", xor=["init_affine", "init_itk", "init_ras"],
                    desc="start from an FSL FLIRT matrix")
    init_ras = File(exists=True, argstr="-import-ras %s", xor=["init_affine", "init_itk", "init_fsl"],
                    desc="start from a 4x4 RAS world matrix")


# Mutual information is the default measure's Parzen-window estimate on its
# 64 bins, unnormalised.
_MEASURE_WORDS = {"nmi": "-nmi", "mi": "-MI 1 1 64", "cc": "-cc", "ssd": "-ssd", "rms": "-rms", "je": "-je"}


class RegisterOutputSpec(TraitedSpec):
    out_matrix_file = File(exists=True, desc="the transformation (.AFF), target world to source world")
    out_file = File(desc="the source resampled onto the target grid")
    qc_file = File(desc="quality-control picture")
    itk_file = File(desc="the result as an ITK text file")
    fsl_file = File(desc="the result as an FSL matrix")
    ras_file = File(desc="the result as a 4x4 RAS matrix")


class Register(ProgramCommand):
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
        if name == "measure":
            return _MEASURE_WORDS[value]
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


class Apply(ProgramCommand):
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


class MotionCorrectionOutputSpec(TraitedSpec):
    out_file = File(exists=True, desc="corrected series")
    mean_img = File(exists=True, desc="mean of the corrected series")
    par_file = File(exists=True, desc="motion parameters as an FSL .par: rx ry rz (radians) tx ty tz (mm)")
    mat_file = File(exists=True, desc="one 4x4 world matrix a volume, reference world to that volume's world")
    rms_files = traits.List(File(exists=True), desc="motion table: framewise displacement, RMS relative and absolute")
    motion_table = File(exists=True, desc="tab-separated motion table with a header")
    motion_plot = File(exists=True, desc="plot of the motion parameters and the framewise displacement")
    qc_file = File(exists=True, desc="quality-control picture of the reference against the mean")


class MotionCorrection(ProgramCommand):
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

    def _list_outputs(self):
        prefix = os.path.abspath(self.inputs.out_prefix) if isdefined(self.inputs.out_prefix) \
            else self._gen_filename("out_prefix")
        outputs = self.output_spec().get()
        outputs["out_file"] = prefix + ".nii.gz"
        outputs["mean_img"] = prefix + "_mean.nii.gz"
        outputs["par_file"] = prefix + ".par"
        outputs["mat_file"] = prefix + "_mats.txt"
        outputs["motion_table"] = prefix + "_motion.tsv"
        outputs["rms_files"] = [outputs["motion_table"]]
        outputs["motion_plot"] = prefix + "_motion.png"
        outputs["qc_file"] = prefix + "_qc.png"
        return outputs


class ConvertTransformInputSpec(CommandLineInputSpec):
    in_file = File(exists=True, mandatory=True,
                   desc="the transformation (.AFF, ITK text, FSL .mat or RAS 4x4 text); with concat_xfm the first "
                        "registration (A to B)")
    in_file2 = File(exists=True, desc="with concat_xfm: the second registration (B to C)")
    invert_xfm = traits.Bool(xor=["concat_xfm", "describe"], desc="write the inverse of in_file")
    concat_xfm = traits.Bool(xor=["invert_xfm", "describe"], requires=["in_file2"],
                             desc="write the registration of A to C: in_file, then in_file2")
    describe = traits.Bool(xor=["invert_xfm", "concat_xfm"],
                           desc="describe in_file (matrix, angles, scales, displacements) instead of writing a file")
    out_file = File(genfile=True, hash_files=False,
                    desc="the transformation written (default: in_file's name + _inv, + _ in_file2's name, or + "
                         "_ the form, in the working folder)")
    out_form = traits.Enum("aff", "itk", "fsl", "ras", argstr="-to %s",
                           desc="the form of out_file (needed when neither inverting nor concatenating; otherwise by "
                                "default from out_file's name: .AFF, .mat, .txt/.tfm)")
    target_file = File(exists=True, argstr="-target %s",
                       desc="the transformation's target image (FLIRT's -ref, ITK's fixed), for the FSL form")
    source_file = File(exists=True, argstr="-source %s",
                       desc="the transformation's source image (FLIRT's -in, ITK's moving), for the FSL form")
    image_file = File(exists=True, argstr="-image %s", requires=["describe"],
                      desc="with describe: also the displacements at this image's corners and centre")


class ConvertTransformOutputSpec(TraitedSpec):
    out_file = File(exists=True, desc="the transformation written")
    description = traits.Str(desc="with describe: the program's description of in_file")


# Extensions of the forms as razozo-xfm reads them from an output's name.
_FORM_EXTENSIONS = {"aff": ".AFF", "itk": ".txt", "fsl": ".mat", "ras": ".txt"}


class ConvertTransform(ProgramCommand):
    """Inverting, concatenating, converting and describing transformations
    with ``razozo-xfm`` (the counterpart of ``fsl.ConvertXFM``). Like
    ``convert_xfm -concat in_file2 in_file``, ``concat_xfm`` takes in_file
    (a registration of A to B) then in_file2 (B to C) and writes the
    registration of A to C.

    Examples
    --------
    >>> from razozo.interfaces import ConvertTransform
    >>> inv = ConvertTransform(in_file="epi_t1.AFF", invert_xfm=True, out_file="t1_epi.AFF")
    >>> inv.cmdline
    'razozo-xfm invert epi_t1.AFF t1_epi.AFF'
    >>> cat = ConvertTransform(in_file="epi_t1.AFF", in_file2="t1_mni.AFF", concat_xfm=True, out_file="epi_mni.AFF")
    >>> cat.cmdline
    'razozo-xfm compose epi_mni.AFF t1_mni.AFF epi_t1.AFF'
    >>> mat = ConvertTransform(in_file="epi_t1.AFF", out_file="epi_t1.mat", out_form="fsl",
    ...                        target_file="t1.nii.gz", source_file="epi.nii.gz")
    >>> mat.cmdline
    'razozo-xfm convert epi_t1.AFF epi_t1.mat -to fsl -source epi.nii.gz -target t1.nii.gz'
    """

    _cmd = "razozo-xfm"
    input_spec = ConvertTransformInputSpec
    output_spec = ConvertTransformOutputSpec

    def _parse_inputs(self, skip=None):
        # The command word and its files come first, in the order each
        # command takes them; the options after.
        inputs = self.inputs
        out = inputs.out_file if isdefined(inputs.out_file) else self._gen_filename("out_file")
        if self._given("describe"):
            words = ["describe", inputs.in_file]
        elif self._given("invert_xfm"):
            words = ["invert", inputs.in_file, out]
        elif self._given("concat_xfm"):
            # razozo-xfm lists a chain from the target outward: the
            # registration to C first.
            words = ["compose", out, inputs.in_file2, inputs.in_file]
        else:
            words = ["convert", inputs.in_file, out]
        return words + super()._parse_inputs(skip)

    def _given(self, name):
        return isdefined(getattr(self.inputs, name)) and getattr(self.inputs, name)

    def _gen_filename(self, name):
        if name != "out_file":
            return None
        _, base, extension = split_filename(self.inputs.in_file)
        if self._given("invert_xfm"):
            return os.path.abspath(base + "_inv" + extension)
        if self._given("concat_xfm"):
            return os.path.abspath(base + "_" + split_filename(self.inputs.in_file2)[1] + extension)
        if isdefined(self.inputs.out_form):
            return os.path.abspath(base + "_" + self.inputs.out_form + _FORM_EXTENSIONS[self.inputs.out_form])
        return os.path.abspath(base + "_converted" + extension)

    def _list_outputs(self):
        outputs = self.output_spec().get()
        if not self._given("describe"):
            outputs["out_file"] = os.path.abspath(self.inputs.out_file) if isdefined(self.inputs.out_file) \
                else self._gen_filename("out_file")
        return outputs

    def aggregate_outputs(self, runtime=None, needed_outputs=None):
        outputs = super().aggregate_outputs(runtime, needed_outputs)
        if self._given("describe") and runtime is not None:
            outputs.description = runtime.stdout
class TemplateInputSpec(CommandLineInputSpec):
    in_files = InputMultiObject(File(exists=True), mandatory=True, argstr="-in %s", sep=" ", position=0,
                                desc="the images (3-D, at least two)")
    out_prefix = traits.Str(argstr="-o %s", position=1, genfile=True, hash_files=False,
                            desc="prefix of every output (default: the first image's name + _template)")
    affine = traits.Bool(argstr="-affine", desc="12 degrees of freedom (rigid otherwise)")
    iterations = traits.Int(argstr="-iterations %d", desc="most rounds of registration to the template")
    interpolation = traits.Enum("linear", "cubic", "sinc", "nearest", argstr="-interp %s",
                                desc="interpolation of the resampled images and the template")
    average = traits.Enum("median", "mean", argstr="-average %s", desc="how the template combines the images")
    threads = traits.Int(argstr="-threads %d", desc="threads (0: all cores); the result is the same for every count")


class TemplateOutputSpec(TraitedSpec):
    template_file = File(exists=True, desc="the template")
    transforms = traits.List(File(exists=True), desc="one .AFF an image: template world to that image's world")
    resampled_files = traits.List(File(exists=True), desc="each image resampled into the template's grid")


class Template(ProgramCommand):
    """An unbiased template of several images of one head with
    ``razozo-template``.

    Examples
    --------
    >>> from razozo.interfaces import Template
    >>> template = Template(in_files=["ses1.nii.gz", "ses2.nii.gz"], out_prefix="sub", affine=True)
    >>> template.cmdline
    'razozo-template -in ses1.nii.gz ses2.nii.gz -o sub -affine'
    """

    _cmd = "razozo-template"
    input_spec = TemplateInputSpec
    output_spec = TemplateOutputSpec

    def _gen_filename(self, name):
        if name == "out_prefix":
            return _in_working_folder(self.inputs.in_files[0], "_template")
        return None

    def _list_outputs(self):
        prefix = os.path.abspath(self.inputs.out_prefix) if isdefined(self.inputs.out_prefix) \
            else self._gen_filename("out_prefix")
        count = len(self.inputs.in_files)
        numbers = ["%0*d" % (max(2, len(str(count))), i + 1) for i in range(count)]
        outputs = self.output_spec().get()
        outputs["template_file"] = prefix + "_template.nii.gz"
        outputs["transforms"] = ["%s_%s.AFF" % (prefix, n) for n in numbers]
        outputs["resampled_files"] = ["%s_%s.nii.gz" % (prefix, n) for n in numbers]
        return outputs
