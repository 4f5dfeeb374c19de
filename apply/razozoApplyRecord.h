#ifndef RAZOZO_APPLY_RAZOZOAPPLYRECORD_H
#define RAZOZO_APPLY_RAZOZOAPPLYRECORD_H

// What one razozo-apply run was asked to do, as its options give it.

#include <string>
#include <vector>

#include "interop/mevTransformChain.h"
#include "modeling/mevVolumeResampler.h"

struct razozoApplyRecord
{
  std::string reference;  // -ref: the grid
  std::string input;      // -in
  std::string output;     // -o (.nii or .nii.gz)
  std::vector<mevChainEntry> chain;  // -t, from the reference outward
  mevInterpolation interpolation = mevInterpolation::kLinear;
  int datatype = 0;   // -type; 0 keeps the input's
  double pad = 0.0;   // -pad, in the input's scaled values
  int threads = 0;    // -threads; 0 for every core
  double voxel = 0.0; // -voxel: isotropic spacing over the reference's field of view; 0 keeps its grid
  std::string volumeMatrices;  // -mats: one matrix per volume of a series
  bool checkChain = true;      // -no-check turns off the check of the grids the steps record
  std::string report;          // -report: the run's page (.html)
  std::string commandLine;     // for the report
  bool help = false;
};

#endif
