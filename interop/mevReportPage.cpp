/*
 * Builds a self-contained HTML report page. mevReportPage gathers body fragments in call order
 * into one string: section headings, paragraphs, name–value and header tables, preformatted text,
 * warnings and raw elements. Html wraps that body with the title, the inline style and the flicker
 * script. WriteReportPage puts the result on disk through a temporary file. Images come in as
 * base64 data URIs built by InlinePngImage, so the page needs no side files. Every text argument
 * passes through HtmlEscape except Element's, which is appended as given.
 */
#include "interop/mevReportPage.h"

#include <cstdio>
#include <fstream>

#include "base/console.h"
#include "base/mevFileName.h"

namespace {

// Dark panels on a light page, system fonts only (nothing is fetched).
const char* const kStyle = R"(<style>
body{font-family:system-ui,-apple-system,"Segoe UI",Helvetica,Arial,sans-serif;margin:1.5em auto;max-width:1400px;
padding:0 1em;color:#1d2330;background:#fafbfc}
h1{font-size:1.5em;margin:.2em 0 .6em}
h2{font-size:1.2em;border-bottom:1px solid #cfd6e0;padding-bottom:.2em;margin-top:1.6em}
table{border-collapse:collapse;margin:.4em 0}
td,th{border:1px solid #d6dce5;padding:.2em .6em;text-align:left;vertical-align:top;font-size:.92em}
th{background:#eef1f6}
table.facts td:first-child{color:#4a5568;white-space:nowrap}
pre{background:#f0f2f6;padding:.6em;overflow-x:auto;font-size:.88em}
.warn{color:#9a3412;background:#fff7ed;border-left:4px solid #ea580c;padding:.3em .6em;margin:.3em 0}
.views{display:flex;flex-wrap:wrap;gap:1.2em;align-items:flex-start}
.view{flex:1 1 560px;max-width:100%}
.view h3{font-size:1em;margin:.2em 0}
.flicker{position:relative;cursor:pointer;background:#000;line-height:0;user-select:none}
.flicker img{width:100%;height:auto;display:block;image-rendering:auto}
.flicker img.second{position:absolute;left:0;top:0;visibility:hidden}
.flicker.showing-second img.second{visibility:visible}
.flicker .frame-label{position:absolute;right:.4em;top:.3em;line-height:1.2;font-size:.85em;color:#fff;
background:rgba(0,0,0,.6);padding:.1em .4em;border-radius:3px}
.flicker .frame-label .second{display:none}
.flicker.showing-second .frame-label .first{display:none}
.flicker.showing-second .frame-label .second{display:inline}
.letter{position:absolute;line-height:1;font-size:.8em;font-weight:600;color:#7ff;text-shadow:0 0 2px #000;
transform:translate(-50%,-50%)}
.hint{color:#5a6578;font-size:.85em;margin:.2em 0 .6em}
.plot{display:block;width:100%;max-width:1100px;height:auto;margin:.3em 0}
.plot text{font-family:system-ui,-apple-system,"Segoe UI",Helvetica,Arial,sans-serif}
img.carpet{width:100%;height:260px;image-rendering:pixelated;display:block}
img.panel{max-width:100%;height:auto;display:block}
</style>
)";

// Each flicker shows its second frame every second until it is clicked
// (then a click toggles it) and holds still while the pointer is over it.
// The count of toggles is kept on the element for checks.
const char* const kScript = R"(<script>
(function(){
  function toggle(f){f.classList.toggle('showing-second');f.dataset.toggles=String((+f.dataset.toggles||0)+1);}
  var all=document.querySelectorAll('.flicker');
  all.forEach(function(f){f.addEventListener('click',function(){f.dataset.auto='off';toggle(f);});});
  setInterval(function(){all.forEach(function(f){
    if(f.dataset.auto!=='off'&&!f.matches(':hover'))toggle(f);});},1000);
})();
</script>
)";

}  // namespace

// Replaces the five markup characters with entities and copies every other byte, so the result can
// sit in element text and in single- or double-quoted attribute values. An empty input gives an
// empty string.
std::string HtmlEscape(const std::string& text)
{
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  return out;
}

std::string Base64(const std::string& bytes)
{
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every three bytes become four digits, and a partial group rounds up to a full one: 4 bytes
  // reserve (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Takes only whole three-byte groups. Writing the test as i + 2 < size avoids unsigned
  // wraparound, so an empty input skips the loop and returns an empty string.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8
                     | static_cast<unsigned char>(bytes[i + 2]);
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
  }
  // The one or two leftover bytes are zero-padded, and '=' stands for each missing digit. For 4
  // bytes, the loop ends at i = 3 and one byte is left, giving two digits plus "==" for 8
  // characters in all.
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
  }
  return out;
}

std::string InlinePngImage(const std::string& png, const std::string& alt, const std::string& attributes)
{
  // The alt text is escaped but `attributes` is inserted raw, after a space only when it is
  // non-empty.
  return "<img src=\"data:image/png;base64," + Base64(png) + "\" alt=\"" + HtmlEscape(alt) + "\""
       + (attributes.empty() ? "" : " " + attributes) + ">";
}

mevReportPage::mevReportPage(const std::string& title) : m_strTitle(title) {}

void mevReportPage::Section(const std::string& heading)
{
  m_strBody += "<h2>" + HtmlEscape(heading) + "</h2>\n";
}

void mevReportPage::Paragraph(const std::string& text)
{
  m_strBody += "<p>" + HtmlEscape(text) + "</p>\n";
}

void mevReportPage::Facts(const std::vector<std::pair<std::string, std::string>>& rows)
{
  // The "facts" class greys the first column and keeps the names on one line.
  m_strBody += "<table class=\"facts\">\n";
  for (const auto& [name, value] : rows)
    m_strBody += "<tr><td>" + HtmlEscape(name) + "</td><td>" + HtmlEscape(value) + "</td></tr>\n";
  m_strBody += "</table>\n";
}

// Header and rows are written as given: a row shorter or longer than the header is not padded or
// cut.
void mevReportPage::Table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows)
{
  m_strBody += "<table>\n<tr>";
  for (const std::string& cell : header)
    m_strBody += "<th>" + HtmlEscape(cell) + "</th>";
  m_strBody += "</tr>\n";
  for (const auto& row : rows) {
    m_strBody += "<tr>";
    for (const std::string& cell : row)
      m_strBody += "<td>" + HtmlEscape(cell) + "</td>";
    m_strBody += "</tr>\n";
  }
  m_strBody += "</table>\n";
}

void mevReportPage::Preformatted(const std::string& text)
{
  m_strBody += "<pre>" + HtmlEscape(text) + "</pre>\n";
}

void mevReportPage::Warnings(const std::vector<std::string>& lines)
{
  for (const std::string& line : lines)
    m_strBody += "<div class=\"warn\">" + HtmlEscape(line) + "</div>\n";
}

// The only writer that does not escape, so the caller must pass well-formed markup.
void mevReportPage::Element(const std::string& html)
{
  m_strBody += html;
  m_strBody += "\n";
}

std::string mevReportPage::Html() const
{
  // The title is escaped for both <title> and <h1>. The script comes after the body, so when it
  // runs, querySelectorAll already finds every flicker the body holds.
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>"
       + HtmlEscape(m_strTitle) + "</title>\n" + kStyle + "</head>\n<body>\n<h1>" + HtmlEscape(m_strTitle)
       + "</h1>\n" + m_strBody + kScript + "</body>\n</html>\n";
}

bool WriteReportPage(const std::string& fileName, const mevReportPage& page)
{
  // The stream is checked after close, so a failed flush counts as a failure too. On any failure
  // the temporary file is removed and the error is reported.
  const std::string temporary = TemporaryNameFor(fileName);
  std::ofstream file(temporary, std::ios::binary);
  file << page.Html();
  file.close();
  if (!file || !CommitTemporaryFile(temporary, fileName)) {
    std::remove(temporary.c_str());
    PrintError("the report %s could not be written\n", fileName.c_str());
    return false;
  }
  return true;
}
