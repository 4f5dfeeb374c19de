#ifndef RAZOZO_CLI_RAZOZOCLIINPUTS_H
#define RAZOZO_CLI_RAZOZOCLIINPUTS_H

// Why an input image cannot even be handed to a reader: the file is
// missing (with the names tried), is a folder, or its type is unknown. The
// readers explain what is wrong inside a file; this says what is wrong with
// the name, and whose name it is (source, target, mask), before the
// program's long-standing "open ... image" line.

#include <string>

#include "image/mevImageDataT.h"

// The reason, as one line without prefix or newline ("the source image
// sub_T2w does not exist; sub_T2w.nii.gz does: ..."), or an empty text when
// the file exists and its type is one the readers take. `role` names the
// image ("source", "target mask").
std::string ExplainUnreadableImageName(const std::string& role, const std::string& name);

// Why an image that a program reads more than once (its header, then its
// voxels; or once for the grid and once for the values) cannot be given as
// a pipe or a device (a FIFO, a process substitution's /dev/fd/63): such a
// file gives its bytes once. Empty for any other name; the readers say what
// is wrong with those.
std::string ExplainStreamInput(const std::string& name);

// Reads an input image, or says in one error line why it cannot: what is
// wrong with its name (as ExplainUnreadableImageName), else the reader's
// own line, else `fallback` (for a reader that fails without a word).
bool ReadInputImage(mevImageDataT<short>& image, const std::string& role, const std::string& name,
                    const std::string& fallback);

#endif
