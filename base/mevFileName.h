#ifndef RAZOZO_BASE_MEVFILENAME_H
#define RAZOZO_BASE_MEVFILENAME_H

// File-name helpers shared by the whole program: images, transformation files
// and result names. "nii.gz" counts as one extension.

#include <string>

std::string GetFileExtension(std::string name);
std::string RemoveFileExtension(std::string name);
void ToLowerCase(std::string& text);
void ToUpperCase(std::string& text);
bool FileExists(std::string name);
// The prefix of a program's outputs without an image suffix, the FSL and
// ANTs habit: "bold_mcf.nii.gz" and "bold_mcf.NII" give "bold_mcf"; a name
// that would be left empty, or a folder, is kept as given.
std::string WithoutImageSuffix(const std::string& prefix);
// name.nii.gz <-> name.nii: the existing one of the two, else `name`.
std::string ResolveNiftiFileName(std::string name);

// Outputs are written to a temporary file and put in place when complete,
// so a failed or interrupted run leaves no partial file (base/outputFiles.h:
// links, devices, the commit of several outputs together). The temporary
// keeps the file's extension (".nii.gz" decides compression).
std::string TemporaryNameFor(const std::string& name);
// Puts the temporary file in place of `name`; on failure removes it and
// answers false. Inside WriteOutputFiles it waits for the common commit.
bool CommitTemporaryFile(const std::string& temporary, const std::string& name);

#endif
