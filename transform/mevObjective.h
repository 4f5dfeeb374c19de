#ifndef RAZOZO_TRANSFORM_MEVOBJECTIVE_H
#define RAZOZO_TRANSFORM_MEVOBJECTIVE_H

// What central differences need of a similarity measure: the transformation
// it evaluates through, and its value at that transformation's current
// parameters. The measures implement it, so the transformation layer calls
// them without seeing their classes.

class mevTransformBase;

class mevObjective
{
public:
  virtual mevTransformBase* GetTransform() = 0;
  // A count (samples or total frequency), positive on success.
  virtual int GetValue(double& value) = 0;

protected:
  ~mevObjective() = default;
};

#endif
