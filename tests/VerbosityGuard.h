#ifndef RAZOZO_TESTS_VERBOSITYGUARD_H
#define RAZOZO_TESTS_VERBOSITYGUARD_H

#include "base/console.h"

// Sets the console verbosity for as long as it lives and puts back the
// level it found, also when a failed assertion leaves the test early (a
// level set and reset by hand leaks into the tests after it).
class VerbosityGuard
{
public:
  explicit VerbosityGuard(int level) : m_iSaved(g_iVerbose) { g_iVerbose = level; }
  ~VerbosityGuard() { g_iVerbose = m_iSaved; }
  VerbosityGuard(const VerbosityGuard&) = delete;
  VerbosityGuard& operator=(const VerbosityGuard&) = delete;

private:
  int m_iSaved;
};

#endif
