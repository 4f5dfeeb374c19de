/*
 * The fixed texts the program prints about itself: the summary and start-up notice, the head of
 * "-h" with its option table and example, and the short and full usage listings, each an array of
 * lines without line ends. Every array has a matching count computed from its own size, so the
 * header's extern declarations give other files both the lines and how many there are. Adding or
 * removing an entry updates its count with no other change, as long as the array stays defined
 * here.
 */
#include "app/razozoUsage.h"

// What the program says about itself, first on every start.
const char* const kProgramSummary = "global linear registration of medical images";
// Printed in the order given; kNoticeLineCount follows their number.
const char* const kNoticeLines[] = {
  "Registers a source image to a target image by maximising their similarity.",
  "Results are for research use; check every registration before relying on it.",
};
// The whole array's size divided by one entry's size is the entry count at compile time, here 2;
// this works only where the array's full definition is visible, which is why each count is defined
// in this file.
const int kNoticeLineCount = sizeof(kNoticeLines) / sizeof(kNoticeLines[0]);

// The head of "-h": how most runs are written, and their options. Options
// of the table take their syntax and help from it.
const char* const kQuickUsage =
  "usage: razozo -target img. -source img. -o savename -preset rigid|rigid-fast|affine [options]";
// Entries that give only a name leave syntax and help at the nullptr defaults of
// razozoQuickOption; only the first three fill them in here. Option names must match those the
// parser accepts, since nothing here checks them.
const razozoQuickOption kQuickOptions[] = {
  {"-target", "-target img.", "the fixed image, called test in the messages"},
  {"-source", "-source img.", "the moving image, called ref; written resampled onto the target's grid"},
  {"-o", "-o savename", "prefix of the outputs: savename.AFF (the transformation), savename.nii.gz"},
  {"-preset"},
  {"-search"},
  {"-symmetric"},
  {"-qc"},
  {"-threads"},
  {"-export-itk"},
  {"-export-fsl"},
  {"-export-ras"},
};
// Same size idiom as kNoticeLineCount; the table has 11 entries.
const int kQuickOptionCount = sizeof(kQuickOptions) / sizeof(kQuickOptions[0]);
// One run written in the form kQuickUsage shows: target, source, output prefix and a preset, plus
// a -qc picture.
const char* const kQuickExample =
  "razozo -target t1.nii.gz -source epi.nii.gz -o epi2t1 -preset rigid -qc epi2t1.png";

// The usage lines exactly as users and scripts have always seen them,
// spelling and trailing blanks included.

const char* const kShortUsageLines[] = {
  "  <-target img.>            (target image, some times referred to as test)",
  "  <-source img.>            (source image, some times referred to as ref)",
  "  <-o savename>             (string for saving transformed -source image, file names prefix)",
  "  <-sub fx fy fz [ft]>      ([3 3 3], sampling spacing; positive: mm/ms; negative: pixels)",
  "  <-maskt img.>             (mask image on target image, -maskr on source image) ",
  "  <-Reg i>                  ([1] number of registrations)",
  "  <-pre XY>                  X is for the rotation centre options ",
  "                             [1] centre on target image centre-default  ",
  "                             2   centre on target image gray level centre ",
  "                             3   centre on source image centre ",
  "                             4   centre on source gray level centre ",
  "                             Y is pre-alignment options:  ",
  "                             [1]  default, identity ",
  "                             2   pre-align by image centre points ",
  "                             3   pre-align by image gray level centre ",
  " ",
  "  OPTIONS of the transformation type: ",
  "  <-rig>                    (default,rigid registration) ",
  "  <-scale>                  (rigid+scale registration)  ",
  "  <-aff>                    (12dof affine registration) ",
  "  <-cc>                     (square cross correlation/coefficient similarity) ",
  "  <-ssd>                    (minus sum square difference)",
  "  <-je><-JE hb>             (joint entropy similarity with hb histogram bins) ",
};

// It names every option the short listing names, often with longer help, and adds the
// optimisation, affine pre-estimate and similarity sections between dashed lines. Entries must
// keep their spacing and trailing blanks, since the help and the manual page are both made from
// them, and the empty entry near the end is kept as a line of its own.
const char* const kFullUsageLines[] = {
  "  <-target img.>            (target image, some times referred to as test)",
  "  <-source img.>            (source image, some times referred to as ref)",
  "  <-o savename>             (string for saving transformed -source image, file names prefix)",
  "  <-notsaveimage>           (do not save resultant images)",
  "  <-sub fx fy fz [ft]>      ([3 3 3], sampling spacing; positive: millimeter/seconds interval; negative: pixels interval)",
  "  <-roi i i i>              (roi region on target image from x, y, z pixel size, will be transformed by -locpre i if put before) ",
  "  <-ROI i i i>              (roi region on target image to x, y, z pixel size, will be transformed by -locpre i if put before) ",
  "  <-maskt img.>             (mask image on target image, -maskr on source image) ",
  "  <-masktdi f>              ([0] dilate the target mask region with f mm, -maskrdi the source mask)",
  "  <-smootht f>              ([0] f (mm) Gaussian smooth on target image, -1: image scale. -smoothr for source image)",
  "  <-computeinverse>         (compute the inverse transformation of the resultant:savenameINV)",
  "  <-Reg i>                  ([1] number of registrations)",
  "------------------------------------------------------",
  "  OPTIONS of gradient optimization computation; use setting in previous -Reg when un-set ",
  "  <-steps i...i>            ([50] number of iterations in gradient descent optimization, multi-input related to -Reg)",
  "  <-length f...f>           ([0.2] optimization step length, multi-input related to -Reg)",
  "  <-regular f...f>          ([1] regular rate in regular gradient search for resetting length and diff length /= regular when gradient direction turn back) ",
  "  <-linesearch i...i>       ([0] line search along cost function gradient direction, 1:yes,-1:no,0:use default, recommend Reg-1 use)",
  "------------------------------------------------------",
  "  OPTIONS of  AFFINE transformation registration: ",
  "  <-rig>                    (default, rigid registration) ",
  "  <-scale>                  (rigid+scale registration)  ",
  "  <-aff>                    (12dof matrix affine registration) ",
  "  OPTIONS of the pre-estimate in affine registration, pre type of a digital number 0~XY is exclusive--the last accounts, pre type of scaling or translating can be used tegether but only once--last accounts: ",
  "  <-pre XY>                  X is for the rotation centre options ",
  "                             [1] centre on target image centre-default  ",
  "                             2   centre on target image gray level centre ",
  "                             3   centre on source image centre ",
  "                             4   centre on source gray level centre ",
  "                             Y is pre-alignment options:  ",
  "                             [1]  default, identity ",
  "                             2   pre-align by image centre points ",
  "                             3   pre-align by image gray level centre ",
  "  <-pre 0 T.TFM>            (T is pre-alignment transformation file which has same transform type as given)",
  "  <-pre cbplus4 st sr>      (init using cbplus4 ROI including setting affine center and target roi region,",
  "                             st is target ROI file and sr is source ROI file)",
  "  <-pre r/s/t f f f>        (pre-rotate/scaling/translate for x, y, z dimension for affine transform) ",
  "  <-pre alignz ifromtest itotest ifromref itoref>(pre-align,including scaling,slices of target and source images,0 to size-1)",
  "  <-scaleimagesize f f f>   ([1] preset scaling according to the image sizes (>0), scaling=f*refext/testext)",
  "  OPTIONS of affine optimization differential step",
  "  <-dt/s/r/k f...f>         ([1]length * f for translate/scale/rotate/skew in affine registration) ",
  "  <-multislice>             (multi-slice image registration; with -dt/r/s/k for constraining within plane)",
  "------------------------------------------------------",
  "  OPTIONS of similarity computation, default normalized mutual information",
  "  <-MI pdf mitype hb>       (information similarity measure) ",
  "                              pdf: [1] = PDFType_ParzenWindow_BSpline ",
  "                                    2  = classical binning PDFType_Histogram ",
  "                              mitype: 1  = Mutual Information ",
  "                                     [2] = Normalized Mutual Information ",
  "                              hb: number of histogram bins  ",
  "  <-MIIB e [i i]>            ([1] 1: NORMAL; 2: MASK; 3: EXCLUDE2PERCENT; 4: MASKEXCLUDE2PERCENT; 5: PRESET from to)",
  "  <-mimg n test1..n ref2..n [w1..n]>        (MULTIPLE IMAGE input, multiple metric, NMI registration)",
  "  <-phase f [fff][m]>       ([3] PHASE registration using gray level, feature intensity, and geometry, with f scale",
  "                             [fff] are weighting for similarity measures of intensity, phase, and orientation",
  "                             [m] maskt(r) also use that from the ImageProcessPhase)",
  "  <-cc>                     (square cross correlation/coefficient similarity) ",
  "  <-ssd>                    (minus sum square difference)",
  "  <-je><-JE hb>             (joint entropy similarity with hb histogram bins) ",
  "  <-fdmi>                   (use finite difference for MI registration)",
  "",
  "  <-dim i>                  ([3], if 2 then there is no optimization on z-direction)",
  "  <-value appendstr>        (only compute the similarity measure, need to set -length 0 -steps 0, append save to -o)",
};

// 23 entries by the same size idiom; the short listing's lone " " entry counts as one.
const int kShortUsageLineCount = sizeof(kShortUsageLines) / sizeof(kShortUsageLines[0]);
// 62 entries, the dashed separators and the empty entry included.
const int kFullUsageLineCount = sizeof(kFullUsageLines) / sizeof(kFullUsageLines[0]);
