// The sample cache (the test side of every sample, once per configuration)
// and the block skeleton that every measure accumulates through.
#include "metric/mevMetricBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

const mevTestSamples& mevMetricBase::PrepareTestSamples(const float fromIn[4], const float toIn[4],
                                                       mevSamplePositions positions)
{
  // Local copies let the unused axes be collapsed without changing the caller's arrays.
  float from[4] = {fromIn[0], fromIn[1], fromIn[2], fromIn[3]};
  float to[4] = {toIn[0], toIn[1], toIn[2], toIn[3]};
  const bool steps = positions == mevSamplePositions::Steps;
  // In step mode, axes beyond the image dimension shrink to the single position 0 with step 1, so
  // their loops run once. The member step stays changed after the call.
  if (steps && m_iDimension < 4) {
    m_fSamplingStep[3] = 1.0f;
    from[3] = to[3] = 0.0f;
  }
  if (steps && m_iDimension <= 2) {
    m_fSamplingStep[2] = 1.0f;
    from[2] = to[2] = 0.0f;
  }
  // The cache key is from, to and step (12 floats), plus the mask pointer and the position mode.
  // memcmp compares bits, so equal floats with different bit patterns still force a rebuild.
  float key[12];
  std::memcpy(key, from, sizeof(from));
  std::memcpy(key + 4, to, sizeof(to));
  std::memcpy(key + 8, m_fSamplingStep, sizeof(m_fSamplingStep));
  if (m_bSamplesValid && m_pSampleMaskKey == m_pMaskTest && m_SamplePositionsKey == positions
      && std::memcmp(key, m_fSampleKey, sizeof(key)) == 0)
    return m_Samples;

  m_Samples.world.clear();
  m_Samples.testValue.clear();
  // The generation number changes on every rebuild, which is how the test-bin and row caches of
  // the metrics notice new samples.
  ++m_Samples.generation;
  // Without a test image or modelling object the samples stay empty, yet the key is stored, so
  // Count() stays 0 until the key changes.
  if (m_pImageTest && m_pModelingTest) {
    const mevImageInfo& info = m_pImageTest->m_ImageInfo;
    const mevMetricDetail::MaskTest testMask(m_pMaskTest);
    const float* step = m_fSamplingStep;
    auto add = [&](float x, float y, float z, float t) {
      float world[4] = {x, y, z, t};
      info.ImageToWorld(world);
      if (!testMask.Accepts(world))
        return;
      m_Samples.world.insert(m_Samples.world.end(), world, world + 4);
      if (steps) {
        m_Samples.testValue.push_back(m_pModelingTest->GetPixelFloatValueWithCheck(x, y, z, t));
      } else {
        // Read at the world point taken back to the grid, as the voxel
        // sampling always has.
        float g[4] = {world[0], world[1], world[2], world[3]};
        const mevImageDataT<short>* modelImage = m_pModelingTest->GetImage();
        if (!modelImage) {
          // Writing 0 keeps testValue aligned one-to-one with the four world floats already
          // pushed.
          m_Samples.testValue.push_back(0.0f);
          return;
        }
        modelImage->WorldToImage(g);
        m_Samples.testValue.push_back(m_pModelingTest->GetPixelFloatValueWithCheck(g[0], g[1], g[2], g[3]));
      }
    };
    if (steps) {
      // A step of zero or less would never end the loops. Clearing positive stops the outer t loop
      // at once, so nothing is sampled.
      bool positive = true;
      for (int i = 0; i < 4; ++i)
        positive = positive && step[i] > 0.0f;
      for (float t = from[3]; positive && t <= to[3]; t += step[3])
        for (float z = from[2]; z <= to[2]; z += step[2])
          for (float y = from[1]; y <= to[1]; y += step[1])
            for (float x = from[0]; x <= to[0]; x += step[0])
              add(x, y, z, t);
    } else {
      // Whole voxels; a step below one voxel still advances one voxel.
      auto next = [](int position, float stepSize) {
        // Position 3 with step 0.5 gives int(3.5) = 3, which is not past 3, so 4 is used. Step 2.7
        // gives 5.
        const int advanced = static_cast<int>(position + stepSize);
        return advanced > position ? advanced : position + 1;
      };
      // t starts at from truncated, while x, y and z start at ceil(from): from 1.2 starts at 2.
      for (int t = static_cast<int>(from[3]); t <= to[3]; t = next(t, step[3]))
        for (int z = static_cast<int>(std::ceil(from[2])); z <= to[2]; z = next(z, step[2]))
          for (int y = static_cast<int>(std::ceil(from[1])); y <= to[1]; y = next(y, step[1]))
            for (int x = static_cast<int>(std::ceil(from[0])); x <= to[0]; x = next(x, step[0]))
              add(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(t));
    }
  }
  std::memcpy(m_fSampleKey, key, sizeof(key));
  m_pSampleMaskKey = m_pMaskTest;
  m_SamplePositionsKey = positions;
  m_bSamplesValid = true;
  return m_Samples;
}

long long mevMetricBase::CountTestSamples()
{
  float from[4] = {0, 0, 0, 0}, to[4] = {0, 0, 0, 0};
  if (!GetTestRoi(from, to))
    return 0;
  return PrepareTestSamples(from, to).Count();
}

// Blocks run at most kBlocksInFlight at a time, and each batch is merged in slot order before the
// next batch reuses the slots. fill must therefore write only to per-slot storage, and the merged
// result follows block order rather than thread timing.
void mevMetricBase::RunBlocksInOrder(long long count, const std::function<void(int, long long, long long)>& fill,
                                     const std::function<void(int)>& merge)
{
  const int blocks = BlockCount(count);
  for (int first = 0; first < blocks; first += kBlocksInFlight) {
    const int batch = std::min(kBlocksInFlight, blocks - first);
    m_Runner.Run(batch, [&](int slot) {
      const long long begin = (first + slot) * kSamplesPerBlock;
      // The last block's end is clamped to count, so its range [begin, end) may be shorter than
      // kSamplesPerBlock.
      fill(slot, begin, std::min(count, begin + kSamplesPerBlock));
    });
    for (int slot = 0; slot < batch; ++slot)
      merge(slot);
  }
}
