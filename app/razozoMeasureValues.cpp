#include "app/razozoMeasureValues.h"

#include "metric/mevMetricBase.h"
#include "metric/mevMetricCC.h"
#include "metric/mevMetricMIBase.h"
#include "transform/mevTransformBase.h"

std::string MeasureName(const mevMetricBase* metric)
{
  if (const auto* mi = dynamic_cast<const mevMetricMIBase*>(metric))
    return mi->m_iMIType == 1 ? "MI" : "NMI";
  if (const auto* cc = dynamic_cast<const mevMetricCC*>(metric))
    return cc->IsCorrelationMode() ? "CC" : "SSD";
  // "_RMS__FFD_" and the like: the first word of the type.
  std::string type = metric ? metric->GetMetricType() : "";
  const size_t first = type.find_first_not_of('_');
  if (first == std::string::npos)
    return "";
  const size_t end = type.find('_', first);
  return type.substr(first, end == std::string::npos ? std::string::npos : end - first);
}

namespace {

// The metric's value (at the last level's sampling) under `transform`,
// leaving the run's transformation as it was.
double ValueUnder(RunSettings& r, const mevTransformBase& transform)
{
  mevTransformBase* saved = nullptr;
  r.m_pTransform->CloneTo(saved);
  transform.CloneTo(r.m_pTransform);
  double value = 0.0;
  r.m_pMetric->GetValue(value);
  saved->CloneTo(r.m_pTransform);
  delete saved;
  return value;
}

}  // namespace

void MeasureBeforeAndAfter(RunSettings& r, const mevTransformBase& initial, double& before, double& after)
{
  const bool known = r.m_bPictureValuesKnown;
  before = known ? r.m_dPictureValues[0] : ValueUnder(r, initial);
  after = known ? r.m_dPictureValues[1] : ValueUnder(r, *r.m_pTransform);
}
