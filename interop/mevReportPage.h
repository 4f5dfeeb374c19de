#ifndef RAZOZO_INTEROP_MEVREPORTPAGE_H
#define RAZOZO_INTEROP_MEVREPORTPAGE_H

// The report of one run as one self-contained HTML page: its styles, its
// one small script (the flicker of image panels) and its pictures (PNG as
// data: addresses, plots as inline SVG) are all inside the file, so a
// browser opens it from disk with no request leaving it, and it can be
// mailed or archived alone.

#include <string>
#include <utility>
#include <vector>

// Text made safe inside HTML elements and attribute values.
std::string HtmlEscape(const std::string& text);
// RFC 4648 base64 of a byte string (for data: addresses).
std::string Base64(const std::string& bytes);
// An <img> of PNG bytes carried in the page.
std::string InlinePngImage(const std::string& png, const std::string& alt, const std::string& attributes = "");

class mevReportPage
{
public:
  // `title` names the page (the program and the output, say).
  explicit mevReportPage(const std::string& title);

  // A new section with its heading.
  void Section(const std::string& heading);
  void Paragraph(const std::string& text);
  // Name and value pairs as a two-column table.
  void Facts(const std::vector<std::pair<std::string, std::string>>& rows);
  // A table with a header row; cells are text.
  void Table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows);
  // Monospaced lines (a matrix, a command line).
  void Preformatted(const std::string& text);
  // A list of lines shown as warnings (nothing when empty).
  void Warnings(const std::vector<std::string>& lines);
  // An element made by the report's other writers (SVG, panels), as is.
  void Element(const std::string& html);

  std::string Html() const;

private:
  std::string m_strTitle;
  std::string m_strBody;
};

// Writes the page under a temporary name and commits it (inside an output
// batch, with the batch); false after an error line when it cannot.
bool WriteReportPage(const std::string& fileName, const mevReportPage& page);

#endif
