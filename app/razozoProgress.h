#ifndef RAZOZO_APP_RAZOZOPROGRESS_H
#define RAZOZO_APP_RAZOZOPROGRESS_H

// The "-progress" report: one line per level and a closing summary, on
// standard error, instead of the step-by-step chatter on standard output.
//
//   level 2/3, 4 mm: 18 steps, NMI 1.1834 → 1.1902, 0.41 s
//   total 1.27 s (read 0.09 s, set-up 0.02 s, levels 1.05 s, qc 0.02 s, write 0.09 s)
//   wrote out.AFF
//
// On a terminal the line of the running level is redrawn in place (carriage
// return) with the current step and value, at most ten times a second;
// elsewhere (a file, a pipe) no carriage return is written: a level running
// longer than a second gets a line with its step count and value, then
// another every ten seconds, before its finished line. Both engines drive it: the optimisers call OnStep
// once per step, and nothing here runs inside a metric's loops.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "optimizer/mevStepObserver.h"

class razozoProgress : public mevStepObserver
{
public:
  // Lines go to `stream`; `live` redraws the running level in place. A
  // null stream prints nothing and only keeps the record (for "-report").
  razozoProgress(std::FILE* stream, bool live);

  // Whether standard error is a terminal, so the live line can be drawn.
  static bool StandardErrorIsTerminal();

  // Level `level` (0-based) of `levels` starts, sampled every `spacing` mm
  // along the first `axes` axes, optimising the measure `measure`.
  void BeginLevel(int level, int levels, const float* spacing, int axes, const std::string& measure);
  // From the optimiser: `value` after `step` steps (0: at the start).
  void OnStep(int step, double value) override;
  // The level ended after `steps` steps with the measure at `value`.
  void EndLevel(int steps, double value);
  // The time since the previous mark (or since construction) was spent in
  // stage `name` ("read", "set-up", "levels", "write", "qc"); a stage
  // marked twice adds up.
  void MarkStage(const std::string& name);
  // A stage before the levels (the global search), drawn like a level:
  //   search, 8 mm: 223 candidates, NMI 1.0312 → 1.1534, 0.24 s
  // its OnStep calls give the best value so far.
  void BeginStage(const std::string& label, const std::string& measure);
  void EndStage(const std::string& summary, double value);
  // The summary: the run's time since construction with its stages, and
  // the files written.
  void Finish(const std::vector<std::string>& written);

  // "4 mm" when every axis is sampled alike, else "4x4x2 mm".
  static std::string SpacingText(const float* spacing, int axes);

  // What the report keeps of each finished level or stage.
  struct Row
  {
    std::string label;    // "level 2/3, 4 mm"
    std::string summary;  // "18 steps"
    std::string measure;  // "NMI"
    double start, end, seconds;
  };
  const std::vector<Row>& Rows() const { return m_Rows; }
  const std::vector<std::pair<std::string, double>>& Stages() const { return m_Stages; }
  double SecondsSoFar() const;

  using Clock = std::chrono::steady_clock;
  // The clock the report reads (the steady clock unless a test sets one).
  void SetClock(std::function<Clock::time_point()> now) { m_Now = std::move(now); }

private:
  void Redraw(const std::string& text);

  std::FILE* m_pStream;
  bool m_bLive;
  Clock::time_point m_RunStart;
  Clock::time_point m_LevelStart;
  Clock::time_point m_LastRedraw;
  Clock::time_point m_LastMark;
  std::vector<std::pair<std::string, double>> m_Stages;
  std::vector<Row> m_Rows;
  bool m_bRedrawn = false;
  bool m_bRunningLine = false;  // a running line of this level was written (not live)
  std::function<Clock::time_point()> m_Now = Clock::now;
  size_t m_iDrawnLength = 0;
  std::string m_strLabel;  // "level 2/3, 4 mm"
  std::string m_strMeasure;
  bool m_bHasStartValue = false;
  double m_dStartValue = 0.0;
};

// With "-progress" the chatter of the run on standard output (the
// "success: " and "debug: " lines) is switched off for as long as this
// object lives, unless "-v" asks for it; errors and warnings still show.
class razozoQuietChatter
{
public:
  razozoQuietChatter(bool progress, int argc, char** argv);
  ~razozoQuietChatter();
  razozoQuietChatter(const razozoQuietChatter&) = delete;
  razozoQuietChatter& operator=(const razozoQuietChatter&) = delete;

private:
  int m_iSavedVerbose;
};

#endif
