"""The options of each program that keyword arguments may give, with their
dash, as the programs' option tables name them. A keyword outside these is
refused before the program runs: razozo itself only warns of a word it does
not know and goes on without it, so a mistyped ``export_fls`` would cost a
whole run and leave no file behind. An option added to a program's table
goes here too (a test compares the two)."""

# Written by the Python functions themselves (images, prefix, preset), or
# not meant for a run (the help, which waits for a number).
REGISTER_OWN = frozenset({"-target", "-source", "-test", "-ref", "-o", "-preset", "-h", "-H"})

REGISTER_KEYWORDS = frozenset({
    # outputs and run
    "-notsaveimage", "-computeinverse", "-threads", "-engine", "-progress", "-v", "-qc", "-report", "-halfway",
    "-export-itk", "-export-fsl", "-export-ras", "-import-itk", "-import-fsl", "-import-ras",
    # sampling, region, masks, smoothing
    "-sub", "-roi", "-ROI", "-maskt", "-maskr", "-masktdi", "-maskrdi", "-smootht", "-smoothr", "-dim",
    # schedule and optimiser
    "-Reg", "-steps", "-length", "-regular", "-linesearch", "-line", "-linearsearch", "-rigidfirst",
    "-search", "-search-flips", "-symmetric",
    # transformation kind, start and steps
    "-rig", "-scale", "-skew", "-aff", "-pre", "-scaleimagesize", "-dt", "-ds", "-dr", "-dk", "-multislice",
    "-ffd", "-localaffines", "-localaffine", "-localmatrix", "-savelocalaffines", "-ffdmultislice",
    "-multisliceffd", "-diffeom", "-regridding",
    # measures
    "-nmi", "-NMI", "-MI", "-MIIB", "-mmi", "-fdmi", "-FDMI", "-cc", "-ssd", "-rms", "-je", "-JE", "-mimg",
    "-phase", "-vpref", "-vptest", "-value", "-cr", "-bbr", "-bbr-contrast",
})

# razozo-moco: the series, the prefix and the help are the function's own;
# refvol, reffile, mean, interp and threads are its named arguments.
MOCO_OWN = frozenset({"-in", "-o", "-h", "-help", "--help"})

MOCO_KEYWORDS = frozenset({"-refvol", "-reffile", "-mean", "-interp", "-threads", "-t", "-ref", "-mask", "-fd-radius",
                           "-fd-threshold", "-v", "-type", "-mats-dir", "-report", "-no-check"})
