#ifndef RAZOZO_PROCESS_MEVIMAGEPROCESSBASET_H
#define RAZOZO_PROCESS_MEVIMAGEPROCESSBASET_H

// Interface of the image filters: from an input image to an output image,
// neither owned. A filter reads the whole input before writing the output.

#include "image/mevImageDataT.h"

template <class TIn, class TOut>
class mevImageProcessBaseT
{
public:
  mevImageDataT<TIn>* m_pInputImage = nullptr;    // not owned
  mevImageDataT<TOut>* m_pOutputImage = nullptr;  // not owned

  virtual ~mevImageProcessBaseT() = default;
  virtual bool Run() = 0;
  virtual void SetImages(mevImageDataT<TIn>* input, mevImageDataT<TOut>* output)
  {
    m_pInputImage = input;
    m_pOutputImage = output;
  }
  virtual mevImageDataT<TIn>* GetInputImage() const { return m_pInputImage; }
  virtual mevImageDataT<TOut>* GetOutputImage() const { return m_pOutputImage; }
};

#endif
