#ifndef RAZOZO_MOCO_RAZOZOMOCORUN_H
#define RAZOZO_MOCO_RAZOZOMOCORUN_H

// The motion correction run: reads the series and the reference, registers
// every volume, and writes every output of the prefix together (temporary
// names renamed once all are complete), or nothing when a step fails.
// Answers the exit status: 0, or 255 after one error line.

int RunMoco(int argc, char** argv);

#endif
