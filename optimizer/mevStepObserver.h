#ifndef RAZOZO_OPTIMIZER_MEVSTEPOBSERVER_H
#define RAZOZO_OPTIMIZER_MEVSTEPOBSERVER_H

// What an optimiser tells about its progress, step by step, to whoever
// watches it (the front end's progress line). Called once per step, outside
// the metric's loops; an observer must not change the optimisation.

class mevStepObserver
{
public:
  virtual ~mevStepObserver() = default;
  // `step` steps have been taken and `value` is the optimised function at
  // the point reached (step 0: at the start), in the optimiser's own sign.
  virtual void OnStep(int step, double value) = 0;
};

#endif
