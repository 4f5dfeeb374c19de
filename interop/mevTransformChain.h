#ifndef RAZOZO_INTEROP_MEVTRANSFORMCHAIN_H
#define RAZOZO_INTEROP_MEVTRANSFORMCHAIN_H

// A chain of linear transformations read from files of any of the forms we
// exchange, each turned into our matrix (target world to source world, each
// image's qform-first RAS world, as in .AFF) so that a chain composes by
// matrix products. An entry is
//     FILE[,inv][,target=IMAGE][,source=IMAGE]
// in any order after FILE. The form is recognised by content: a .AFF text
// starts with "#dimension#", an ITK text has a "Transform:" line, four rows
// of four numbers are an FSL FLIRT matrix when the name ends in .mat and a
// RAS world matrix otherwise. target= and source= name the two images the
// file was made for (FLIRT's -ref and -in; ITK's fixed and moving): an FSL
// matrix needs both, an ITK or RAS file uses them to place each image in
// the world its tool reads (ITK's rule, sform first), and every form uses
// them to check that the chain's worlds meet. ",inv" runs the step from
// source to target.
//
// A chain runs from a reference grid outward: the first step maps
// reference-world points into the next world, the last into the input's
// world. The ends supply the images an entry leaves out: the first step's
// starting image is the reference, the last step's landing image the input.

#include <string>
#include <vector>

#include "interop/mevTransformExport.h"
#include "transform/mevGridRecord.h"

enum class mevTransformForm { kAff, kItk, kFsl, kRas };
const char* TransformFormName(mevTransformForm form);

struct mevChainEntry
{
  std::string file;
  bool inverted = false;
  std::string target, source;  // image file names, empty when not given
};

// False with the reason for an empty file name, an unknown word after a
// comma or a word given twice.
bool ParseChainEntry(const std::string& word, mevChainEntry& entry, std::string& why);

// An image of a chain: its file name (empty when unknown) and geometry.
struct mevChainImage
{
  std::string name;
  mevExportGeometry geometry;
  bool known = false;
};

// Reads the geometry of an image file (the header alone for NIfTI).
bool ReadChainImage(const std::string& name, mevChainImage& image, std::string& why);

struct mevChainStep
{
  double M[4][4];  // from the world of `from` to the world of `to`
  mevTransformForm form = mevTransformForm::kAff;
  mevChainEntry entry;
  mevChainImage from, to;
  // The grids the file records (.AFF and ITK text), in the step's own
  // direction: `recordedFrom` is the file's source for an inverted step.
  mevGridRecord recordedFrom, recordedTo;
  bool Recorded() const { return recordedFrom.known || recordedTo.known; }
};

// Reads one entry as a step; `from` and `to` stand in for the images the
// entry does not name (an unknown image has known = false).
bool ReadChainStep(const mevChainEntry& entry, const mevChainImage& from, const mevChainImage& to,
                   mevChainStep& step, std::string& why);

// Reads every entry, from `reference` to `input`, and checks that each
// step starts in the world the previous one ended in (images with the same
// grid and placement count as one world; an image left unnamed matches any).
bool ReadChain(const std::vector<mevChainEntry>& entries, const mevChainImage& reference, const mevChainImage& input,
               std::vector<mevChainStep>& steps, std::string& why);

// The product M_n ... M_1: reference world to input world.
void ComposeChain(const std::vector<mevChainStep>& steps, double M[4][4]);

// The grid of a chain image (unknown when the image is).
mevGridRecord GridRecordOf(const mevChainImage& image);

// The step of one file whose text is `text`, as far as a check of its grids
// needs it: the entry and the grids its record gives, turned by ",inv".
mevChainStep RecordedStep(const mevChainEntry& entry, const std::string& text);

// One line per step, "  1. FROM -> FILE (form[, inverted]) -> TO", the
// worlds named by their images (or by the file they belong to; a step
// starts in the world the previous one ended in). A step whose file records
// no grids ends in ", unchecked": nothing tells whether it belongs there.
std::string DescribeChain(const std::vector<mevChainStep>& steps);

// M (target world to source world) as the text of a form: .AFF with its
// parameters about the target image's centre (about the origin when the
// target is unknown); ITK text in the images' ITK worlds (both with the
// record of `targetGrid` and `sourceGrid`, those known); an FSL matrix
// (both images needed) or a RAS matrix in the sform-first worlds. False with
// the reason when the form needs an image it was not given or the matrix
// has no .AFF parameters.
bool FormatTransform(mevTransformForm form, const double M[4][4], const mevChainImage& target,
                     const mevChainImage& source, const mevGridRecord& targetGrid, const mevGridRecord& sourceGrid,
                     std::string& text, std::string& why);
// The same without a record of the grids.
bool FormatTransform(mevTransformForm form, const double M[4][4], const mevChainImage& target,
                     const mevChainImage& source, std::string& text, std::string& why);
// The form a file name asks for when written: .AFF, .mat (FSL), .txt or .tfm
// (ITK); false for any other name.
bool FormOfOutputName(const std::string& name, mevTransformForm& form);
// "aff", "itk", "fsl" or "ras".
bool FormOfWord(const std::string& word, mevTransformForm& form);

// True when two geometries place the same grid (sizes equal, matrices to
// 1e-4 mm).
bool SameWorld(const mevExportGeometry& a, const mevExportGeometry& b);

#endif
