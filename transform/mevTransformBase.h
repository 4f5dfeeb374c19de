#ifndef RAZOZO_TRANSFORM_MEVTRANSFORMBASE_H
#define RAZOZO_TRANSFORM_MEVTRANSFORMBASE_H

// Interface of every transformation: maps target world points to source world
// points and doubles as a parameter vector. The run settings record owns one.

class mevTransformBase
{
public:
  virtual ~mevTransformBase() = default;
};

#endif
