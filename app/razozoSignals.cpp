/*
 * Installs the run's signal handling by handing it entirely to the temporary-files layer.
 */
#include "app/razozoSignals.h"

#include "base/temporaryFiles.h"

void InstallSignalHandlers()
{
  InstallInterruptHandlers();
}
