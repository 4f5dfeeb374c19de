#ifndef RAZOZO_APP_RAZOZOSIGNALS_H
#define RAZOZO_APP_RAZOZOSIGNALS_H

// An interrupted run (SIGINT, SIGTERM, SIGHUP, SIGQUIT) removes the
// temporary files of the outputs it was writing and ends with status
// 128 + the signal number. SIGXFSZ is ignored, so a write beyond the file
// size limit fails with an error line instead of killing the process.
void InstallSignalHandlers();

#endif
