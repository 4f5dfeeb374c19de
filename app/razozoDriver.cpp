#include "app/razozoDriver.h"

#include "app/razOzoistrationStruct.h"

int RunRegistration(int argc, char** argv)
{
  razOzoistrationStruct record;
  InitRegistrationStruct(record);
  record.m_iDimension = 3;
  record.m_nRegistrations = 1;
  record.m_fTestMaskDilation = record.m_fRefMaskDilation = 0.0f;
  for (float& length : record.m_fStepLength)
    length = 0.2f;
  ReleaseRegistrationStruct(record);
  return 0;
}
