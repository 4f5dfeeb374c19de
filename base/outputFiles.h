#ifndef RAZOZO_BASE_OUTPUTFILES_H
#define RAZOZO_BASE_OUTPUTFILES_H

// The outputs of a program run, written together or not at all, and never
// over one of its inputs.
//
// A program lists its outputs (the name the user gave and the writer that
// writes the file under that name), checks them against its inputs before
// any work, and hands the list to WriteOutputFiles when the work is done.
// Each writer writes its file under a temporary name (TemporaryFileFor)
// and hands it back (PutTemporaryFileInPlace); the temporaries are put in
// place only when every writer succeeded:
//
// - a regular file (or a name that does not exist yet) is replaced by a
//   rename; a symbolic link keeps pointing where it did and the file it
//   leads to is replaced; a folder is refused;
// - any other existing file (a device, a pipe, a socket) is written
//   through: its bytes are copied into it, never renamed over it;
// - the renames of one run are serialised with every other run writing
//   into the same folders (an advisory lock on each folder), are not cut
//   by an interrupting signal (held back until the last rename), and are
//   undone when one of them fails, so the outputs are all old or all new;
// - temporary names are short and unique whatever the output's name, each
//   is locked by its run while the run lives, and those of dead runs (a
//   `kill -9`) are removed by the next run writing into the same folder.

#include <functional>
#include <string>
#include <vector>

struct OutputFile
{
  std::string name;
  // Writes the file under `name` through TemporaryFileFor and
  // PutTemporaryFileInPlace; answers false (after its error line) on failure.
  std::function<bool()> write;
};

// Refuses, with one error line, a list of outputs that would destroy a file
// or fail after the work: an output that is one of the inputs (same file
// after links) or that two outputs share, a folder, a name longer than its
// folder allows, an output whose folder does not exist or cannot be written.
bool CheckOutputFiles(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs);
// Only the first two: for a file a program appends to, whose open failure
// it reports itself.
bool CheckOutputsAgainstInputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs);

// Runs every writer, then puts all the files in place together. On any
// failure (after its error line) every output keeps its earlier contents,
// no temporary is left, and the answer is false. `written` receives the
// names put in place, in the order of the list.
bool WriteOutputFiles(const std::vector<OutputFile>& files, std::vector<std::string>* written = nullptr);

// For writers: a new temporary file beside the file `name` will replace
// (beside the target of a link; in the system's temporary folder for a
// device or a pipe), ending in the same extension; inside WriteOutputFiles
// the one prepared for `name`.
std::string TemporaryFileFor(const std::string& name);
// Puts a complete temporary in place of `name` (inside WriteOutputFiles:
// marks it ready for the common commit); on failure removes it and answers
// false after an error line.
bool PutTemporaryFileInPlace(const std::string& temporary, const std::string& name);

// Tests only: called during the commit after each output is put in place,
// with the count put in place so far (the folders are locked and
// interrupting signals held back).
void SetCommitStepHookForTesting(void (*hook)(size_t placed));

#endif
