#ifndef RAZOZO_BASE_TEMPORARYFILES_H
#define RAZOZO_BASE_TEMPORARYFILES_H

// Temporary files of the outputs being written, and the batch that commits
// the outputs of one run together.
//
// Every temporary file is tracked from the moment its name is made until it
// is renamed or removed, so a fatal signal can remove the ones still open.
// While a batch is open, commits are deferred: the writers leave their
// complete temporaries in place, and CommitOutputBatch renames them all
// only when every output was written (AbortOutputBatch removes them), so a
// reader never finds a new transformation file beside an old image.

#include <string>
#include <vector>

void TrackTemporaryFile(const std::string& path);
void ForgetTemporaryFile(const std::string& path);
// Removes every tracked file; safe inside a signal handler.
void RemoveTrackedTemporaryFiles();

void BeginOutputBatch();
// Inside a batch: records the rename for later and answers true.
bool DeferCommit(const std::string& temporary, const std::string& name);
// Renames every deferred temporary onto its name; on a failure removes the
// temporaries not yet renamed and answers false.
bool CommitOutputBatch();
// Removes every deferred temporary and closes the batch.
void AbortOutputBatch();
// The names the last batch put in place, in the order they were written;
// empty after a failed or aborted batch.
const std::vector<std::string>& LastCommittedOutputs();

#endif
