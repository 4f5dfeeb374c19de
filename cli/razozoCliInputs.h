#ifndef RAZOZO_CLI_RAZOZOCLIINPUTS_H
#define RAZOZO_CLI_RAZOZOCLIINPUTS_H

// Why an input image cannot even be handed to a reader: the file is
// missing (with the names tried), is a folder, or its type is unknown. The
// readers explain what is wrong inside a file; this says what is wrong with
// the name, and whose name it is (source, target, mask), before the
// program's long-standing "open ... image" line.

#include <string>

// The reason, as one line without prefix or newline ("the source image
// sub_T2w does not exist; sub_T2w.nii.gz does: ..."), or an empty text when
// the file exists and its type is one the readers take. `role` names the
// image ("source", "target mask").
std::string ExplainUnreadableImageName(const std::string& role, const std::string& name);

#endif
