#ifndef RAZOZO_BASE_TEMPORARYFILES_H
#define RAZOZO_BASE_TEMPORARYFILES_H

// Temporary files of the outputs being written, and the fatal signals that
// must not leave them behind nor cut a commit in two.
//
// Every temporary file is tracked from the moment its name is made until it
// is renamed or removed, so an interrupted run can remove the ones still
// open.

#include <string>

void TrackTemporaryFile(const std::string& path);
void ForgetTemporaryFile(const std::string& path);
// Removes every tracked file; safe inside a signal handler.
void RemoveTrackedTemporaryFiles();

// SIGINT, SIGTERM, SIGHUP and SIGQUIT print "error: interrupted (SIGTERM)"
// (one line), remove the tracked temporaries and end the process with
// status 128 + the signal number; one ignored when the process started
// (`nohup`, a background job) stays ignored. SIGPIPE and SIGXFSZ are ignored: a write
// to a closed pipe or beyond the file size limit then fails with an error
// the writer reports, and a reader that stops early (`| head`) does not
// turn a finished run into a failure.
void InstallInterruptHandlers();

// Between these two calls an interrupting signal, from any thread, is held
// back; EndUninterruptible then acts on it (and does not return). Nesting
// is not supported.
void BeginUninterruptible();
void EndUninterruptible();

#endif
