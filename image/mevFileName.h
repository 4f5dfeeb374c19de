#ifndef RAZOZO_IMAGE_MEVFILENAME_H
#define RAZOZO_IMAGE_MEVFILENAME_H

// File-name helpers shared by the whole program: images, transformation files
// and result names. "nii.gz" counts as one extension.

#include <string>

std::string GetFileExtension(std::string name);
std::string RemoveFileExtension(std::string name);
void ToLowerCase(std::string& text);
void ToUpperCase(std::string& text);
bool FileExists(std::string name);
// name.nii.gz <-> name.nii: the existing one of the two, else `name`.
std::string ResolveNiftiFileName(std::string name);

// Outputs are written to a temporary name in the same folder and renamed
// when complete, so a failed or interrupted run leaves no partial file.
// The temporary name keeps the file's extensions (".nii.gz" decides
// compression).
std::string TemporaryNameFor(const std::string& name);
// Renames the temporary file onto `name`; on failure removes it and answers
// false. Inside an output batch (base/temporaryFiles.h) the rename waits for
// the batch to be committed.
bool CommitTemporaryFile(const std::string& temporary, const std::string& name);

#endif
