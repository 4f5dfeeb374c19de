#ifndef RAZOZO_METRIC_MEVMETRICBASE_H
#define RAZOZO_METRIC_MEVMETRICBASE_H

// Interface of every similarity metric (larger is better). The run settings
// record owns one; transformations call it back through this interface when
// they form derivatives by central differences.

class mevTransformBase;

class mevMetricBase
{
public:
  virtual ~mevMetricBase() = default;
  // The transformation being optimised; not owned.
  virtual mevTransformBase* GetTransform() = 0;
  // Computes the similarity; returns the number of samples, positive on success.
  virtual int GetValue(double& value) = 0;
};

#endif
