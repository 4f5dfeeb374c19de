#include "interop/mevChainCheck.h"

namespace {

std::string StepName(size_t i)
{
  return "step " + std::to_string(i + 1);
}

// "the T1 grid"; the size and spacing join the name when both grids of a
// message carry the same one.
std::string Called(const mevGridRecord& grid, const mevGridRecord& other)
{
  std::string label = GridLabel(grid);
  if (!grid.name.empty() && label == GridLabel(other)) {
    mevGridRecord unnamed = grid;
    unnamed.name.clear();
    label += " (" + GridLabel(unnamed) + ")";
  }
  return "the " + label + " grid";
}

bool Matches(const mevGridRecord& a, const mevGridRecord& b)
{
  return a.known && b.known && SameGrid(a, b);
}

std::string InvFix(const mevChainStep& step)
{
  return step.entry.inverted ? "remove ,inv" : "add ,inv";
}

// The likely fix when step i does not start on `expected`.
std::string StartFix(const std::vector<mevChainStep>& steps, size_t i, const mevGridRecord& expected)
{
  if (Matches(steps[i].recordedTo, expected))
    return InvFix(steps[i]);
  for (size_t j = 0; j < steps.size(); ++j)
    if (j != i && Matches(steps[j].recordedFrom, expected))
      return j + 1 == steps.size() && i == 0 ? "the steps look reversed" : "the steps look out of order";
  for (size_t j = 0; j < steps.size(); ++j)
    if (j != i && Matches(steps[j].recordedTo, expected))
      return "the steps look reversed, each the wrong way round: reverse their order and add or remove ,inv on each";
  return i == 0 ? "it was made for other images (-no-check applies it as given)"
                : "the two steps do not meet (-no-check applies them as given)";
}

// The likely fix when the last step does not end on `expected`, the chain
// standing on `before` (unknown when not checked) when the step starts.
std::string EndFix(const std::vector<mevChainStep>& steps, const mevGridRecord& before, const mevGridRecord& expected,
                   const char* endOption)
{
  const mevChainStep& last = steps.back();
  if (Matches(last.recordedFrom, expected))
    return before.known ? "the chain is on the " + std::string(endOption) + " grid before " + StepName(steps.size() - 1) + ": leave it out"
                        : InvFix(last);
  if (steps.size() > 1 && Matches(steps.front().recordedFrom, expected))
    return "the steps look reversed";
  return "it was made for other images (-no-check applies it as given)";
}

}  // namespace

bool CheckChainGrids(const std::vector<mevChainStep>& steps, const mevGridRecord& start, const char* startOption,
                     const mevGridRecord& end, const char* endOption, std::string& why)
{
  if (steps.empty())
    return true;
  // The grid the chain stands on before each step, and how to say so.
  mevGridRecord expected = start, before;
  std::string standing = std::string(startOption) + " is ";
  for (size_t i = 0; i < steps.size(); ++i) {
    before = expected;
    const mevChainStep& step = steps[i];
    if (expected.known && step.recordedFrom.known && !SameGrid(expected, step.recordedFrom)) {
      why = StepName(i) + " maps from " + Called(step.recordedFrom, expected) + ", but " + standing
          + Called(expected, step.recordedFrom) + ": " + StartFix(steps, i, expected);
      return false;
    }
    expected = step.recordedTo;
    standing = StepName(i) + " maps into ";
  }
  const mevGridRecord& input = end;
  const mevChainStep& last = steps.back();
  if (input.known && last.recordedTo.known && !SameGrid(input, last.recordedTo)) {
    why = StepName(steps.size() - 1) + " maps into " + Called(last.recordedTo, input) + ", but " + endOption + " is "
        + Called(input, last.recordedTo) + ": " + EndFix(steps, before, input, endOption);
    return false;
  }
  return true;
}
