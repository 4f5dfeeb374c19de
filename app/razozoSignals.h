#ifndef RAZOZO_APP_RAZOZOSIGNALS_H
#define RAZOZO_APP_RAZOZOSIGNALS_H

// An interrupted run (SIGINT, SIGTERM, SIGHUP, SIGQUIT) prints one
// "error: interrupted" line, removes the temporary files of the outputs it
// was writing and ends with status 128 + the signal number; a commit under
// way finishes first. SIGPIPE and SIGXFSZ are ignored: a closed standard
// output or the file size limit fail writes instead of killing the process
// (base/temporaryFiles.h).
void InstallSignalHandlers();

#endif
