#ifndef RAZOZO_TRANSFORM_MEVGRIDRECORD_H
#define RAZOZO_TRANSFORM_MEVGRIDRECORD_H

// The grids a transformation file was made between, kept in the file itself
// so that a chain of files can be checked before it is applied: a file does
// not otherwise say which images it maps between, and a step given the
// wrong way round or in the wrong order gives a plausible, wrong image.
//
// The record is two comment lines at the end of the file, after every value
// the file's readers take, so the values read are unchanged and other
// tools' readers, which skip comment lines, are not disturbed:
//     #target grid# size 182 218 182 spacing 1 1 1 world m00 m01 ... m23 file MNI152.nii.gz
//     #source grid# size ...
// `world` is the image's voxel-to-world matrix as our images are read (the
// qform-first world, the one a .AFF maps between), its top three rows;
// `file` is the image's file name without folders, a hint for messages
// (bytes other than printable ASCII written as '?').
// Either line may be missing (an image not known where the file was made).

#include <string>

#include "image/mevImageInfo.h"
#include "transform/mevTransformBase.h"

struct mevGridRecord
{
  bool known = false;
  int size[3] = {1, 1, 1};
  double spacing[3] = {1, 1, 1};
  double world[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  std::string name;  // file name without folders; empty when unknown
};

// The grid of an image as read (its size, spacing and voxel-to-world
// matrix), named by `fileName` (the image's own when empty).
mevGridRecord GridRecordOf(const mevImageInfo& info, const std::string& fileName = "");

// The record's comment lines for the grids that are known ("" for none),
// each ending in a line feed.
std::string FormatGridRecord(const mevGridRecord& target, const mevGridRecord& source);

// The grids a file's text records; a line that is missing or does not
// parse (a hand-edited or damaged record) leaves its grid unknown. True
// when either grid is known.
bool ReadGridRecord(const std::string& text, mevGridRecord& target, mevGridRecord& source);

// Writes the transformation (SaveTransform's naming and text) followed by
// the record of its target and source grids: the one writer of recorded
// .AFF files for every program.
bool SaveTransformWithGrids(const mevTransformBase& transform, const std::string& fileName,
                            const mevGridRecord& target, const mevGridRecord& source);

// True when two grids are the same within what re-saving an image changes
// (float rounding of its qform or sform): equal sizes, spacings to 1e-4
// relative, and every corner voxel placed within 1/100 of the smallest
// spacing.
bool SameGrid(const mevGridRecord& a, const mevGridRecord& b);

// "T1" for T1.nii.gz: the name without its image extension, or, without a
// name, the size and spacing ("91x109x91, 2x2x2 mm").
std::string GridLabel(const mevGridRecord& grid);

#endif
