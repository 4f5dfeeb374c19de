/*
 * Implements the "-progress" report. BeginLevel or BeginStage resets the running state and starts
 * the level clock. OnStep keeps the first value and writes a throttled running line. EndStage
 * appends a Row and prints the finished line, and Finish prints the run total with the stages
 * MarkStage added up. The level clock reads m_Now (replaceable through SetClock), while MarkStage,
 * SecondsSoFar and Finish read the steady clock directly. A null stream prints nothing but still
 * fills Rows and Stages.
 */
#include "app/razozoProgress.h"

#include <cstring>

#include <unistd.h>

#include "base/console.h"

namespace {

// Redraws closer together than this are skipped: a terminal cannot show
// them and a fast level would spend its time writing.
constexpr std::chrono::milliseconds kRedrawInterval(100);
// Without a terminal a long level is reported after its first second and
// then every ten: a log shows the run is alive without filling up.
constexpr std::chrono::seconds kFirstRunningLine(1), kRunningLineInterval(10);

// Converts a clock duration to floating seconds, e.g. 1500 ms gives 1.5.
double Seconds(std::chrono::steady_clock::duration elapsed)
{
  return std::chrono::duration<double>(elapsed).count();
}

}  // namespace

// All four time points start at construction, so the first MarkStage, and a step before any
// BeginLevel, are measured from here.
razozoProgress::razozoProgress(std::FILE* stream, bool live)
    : m_pStream(stream), m_bLive(live), m_RunStart(Clock::now()), m_LevelStart(m_RunStart), m_LastRedraw(m_RunStart), m_LastMark(m_RunStart)
{
}

bool razozoProgress::StandardErrorIsTerminal()
{
  return isatty(fileno(stderr)) != 0;
}

// With spacing {4, 4, 2} and 3 axes, `alike` turns false and the text is "4x4x2 mm". With one axis
// the loops do nothing and {8} gives "8 mm".
std::string razozoProgress::SpacingText(const float* spacing, int axes)
{
  bool alike = true;
  for (int a = 1; a < axes; ++a)
    alike = alike && spacing[a] == spacing[0];
  std::string text = FormatText("%g", spacing[0]);
  for (int a = 1; !alike && a < axes; ++a)
    text += FormatText("x%g", spacing[a]);
  return text + " mm";
}

// `level` is 0-based, so level 1 of 3 is printed as "level 2/3, ".
void razozoProgress::BeginLevel(int level, int levels, const float* spacing, int axes, const std::string& measure)
{
  BeginStage(FormatText("level %d/%d, ", level + 1, levels) + SpacingText(spacing, axes), measure);
}

// Clearing m_bRedrawn makes the stage's first live step draw at once. Clearing m_bRunningLine
// makes a non-live stage wait kFirstRunningLine again.
void razozoProgress::BeginStage(const std::string& label, const std::string& measure)
{
  m_strLabel = label;
  m_strMeasure = measure;
  m_bHasStartValue = false;
  m_bRedrawn = false;
  m_bRunningLine = false;
  m_LevelStart = m_Now();
}

void razozoProgress::OnStep(int step, double value)
{
  // The start value is kept even without a stream, because EndStage needs it for the Row.
  if (!m_bHasStartValue) {
    m_dStartValue = value;
    m_bHasStartValue = true;
  }
  const Clock::time_point now = m_Now();
  if (!m_pStream)
    return;
  if (!m_bLive) {
    // Steps at 0.5 s are skipped and a step at 1.2 s prints. The next line needs 10 s since that
    // one, so it comes at 11.2 s or later.
    if (now - m_LevelStart < kFirstRunningLine || (m_bRunningLine && now - m_LastRedraw < kRunningLineInterval))
      return;
    m_LastRedraw = now;
    m_bRunningLine = true;
    std::fputs((m_strLabel + FormatText(": step %d, %s %.4f, %.0f s so far\n", step, m_strMeasure.c_str(), value,
                                        Seconds(now - m_LevelStart)))
                   .c_str(),
               m_pStream);
    std::fflush(m_pStream);
    return;
  }
  // The first live step of a stage always draws; later ones need 100 ms since the previous redraw.
  if (m_bRedrawn && now - m_LastRedraw < kRedrawInterval)
    return;
  m_LastRedraw = now;
  m_bRedrawn = true;
  Redraw(m_strLabel + FormatText(": step %d, %s %.4f", step, m_strMeasure.c_str(), value));
}

// The carriage return goes back to the line start. A previous line of 40 characters and a new one
// of 35 give 5 padding spaces through "%*s".
void razozoProgress::Redraw(const std::string& text)
{
  // Spaces cover what a longer previous line left on the terminal.
  const size_t cover = m_iDrawnLength > text.size() ? m_iDrawnLength - text.size() : 0;
  std::fprintf(m_pStream, "\r%s%*s", text.c_str(), static_cast<int>(cover), "");
  std::fflush(m_pStream);
  m_iDrawnLength = text.size();
}

void razozoProgress::EndLevel(int steps, double value)
{
  EndStage(FormatText("%d %s", steps, steps == 1 ? "step" : "steps"), value);
}

void razozoProgress::EndStage(const std::string& summary, double value)
{
  // A stage that received no OnStep shows its end value as both start and end.
  const double start = m_bHasStartValue ? m_dStartValue : value;
  const double seconds = Seconds(m_Now() - m_LevelStart);
  m_Rows.push_back({m_strLabel, summary, m_strMeasure, start, value, seconds});
  if (!m_pStream)
    return;
  const std::string line = m_strLabel + ": " + summary
                         + FormatText(", %s %.4f \u2192 %.4f, %.2f s", m_strMeasure.c_str(), start, value, seconds);
  // After live redraws the finished line overwrites the running one, and the newline then closes
  // it. Resetting m_iDrawnLength keeps the next stage from padding over a line that is no longer
  // there.
  if (m_bRedrawn)
    Redraw(line);
  else
    std::fputs(line.c_str(), m_pStream);
  std::fputc('\n', m_pStream);
  std::fflush(m_pStream);
  m_iDrawnLength = 0;
  m_bRedrawn = false;
}

void razozoProgress::MarkStage(const std::string& name)
{
  const Clock::time_point now = Clock::now();
  const double seconds = Seconds(now - m_LastMark);
  m_LastMark = now;
  // Found by a linear search on the name, so a repeated stage adds to its first entry and keeps
  // the order of first marks.
  for (auto& stage : m_Stages)
    if (stage.first == name) {
      stage.second += seconds;
      return;
    }
  m_Stages.emplace_back(name, seconds);
}

double razozoProgress::SecondsSoFar() const
{
  return Seconds(Clock::now() - m_RunStart);
}

void razozoProgress::Finish(const std::vector<std::string>& written)
{
  if (!m_pStream)
    return;
  std::string text = FormatText("total %.2f s", Seconds(Clock::now() - m_RunStart));
  // Stages of 0.09 s "read" and 1.05 s "levels" give "total 1.27 s (read 0.09 s, levels 1.05 s)".
  // With no stage there are no parentheses.
  for (size_t k = 0; k < m_Stages.size(); ++k)
    text += FormatText(k == 0 ? " (%s %.2f s" : ", %s %.2f s", m_Stages[k].first.c_str(), m_Stages[k].second);
  if (!m_Stages.empty())
    text += ")";
  text += written.empty() ? ", no file written\n" : "\n";
  for (const std::string& name : written)
    text += "wrote " + name + "\n";
  std::fputs(text.c_str(), m_pStream);
  std::fflush(m_pStream);
}

// The level is lowered only with progress on and no "-v" among the arguments after the program
// name. The destructor restores the saved value.
razozoQuietChatter::razozoQuietChatter(bool progress, int argc, char** argv) : m_iSavedVerbose(g_iVerbose)
{
  bool verboseAsked = false;
  for (int i = 1; i < argc; ++i)
    verboseAsked = verboseAsked || std::strcmp(argv[i], "-v") == 0;
  if (progress && !verboseAsked)
    g_iVerbose = 0;
}

razozoQuietChatter::~razozoQuietChatter()
{
  g_iVerbose = m_iSavedVerbose;
}
