#ifndef RAZOZO_METRIC_MEVMETRICBASE_H
#define RAZOZO_METRIC_MEVMETRICBASE_H

// Interface of every similarity metric (larger is better). The run settings
// record owns one.

class mevMetricBase
{
public:
  virtual ~mevMetricBase() = default;
};

#endif
