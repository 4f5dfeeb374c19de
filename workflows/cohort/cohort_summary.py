"""The cohort's summary: one row per subject (final similarity, run time and
the size of the transformation), outliers flagged, written as summary.tsv
and as a QC page summary.html beside it, whose rows also show the measure
from the first level to the last and link each subject's report page.

Outliers: a final similarity more than `mads` median absolute deviations
below the cohort's median, a rotation above `max_rotation_degrees`, or a
scaling beyond `max_scaling_change` (a factor above 1 + change or below
1 / (1 + change) on any axis). The deviation is taken as at least
`mad_floor` times the median's size, so that a cohort of near-identical
images does not flag the last digits of the measure.

Standard library only: it runs inside Snakemake and under plain python3.
"""
import html
import math
import os
import re
import statistics
import urllib.parse

COLUMNS = ("subject", "similarity", "seconds", "rotation_deg", "translation_mm", "scaling", "flags")


LEVEL_LINE = re.compile(r"^level \d+/\d+, [^:]*: .*?(\w+) (-?[\d.]+) \u2192 (-?[\d.]+)")


def read_transformation_size(path):
    """Rotation (degrees, the angle of the rotation part), translation (mm,
    the movement of the rotation centre) and scaling (the axis factor
    furthest from 1) of a razozo .AFF file, from its matrix and centre."""
    lines = [line.strip() for line in open(path)]
    centre = [float(v) for v in lines[lines.index("#rotation center#") + 1].split()]
    centre = (centre + [0.0, 0.0, 0.0])[:3]
    start = lines.index("#matrix#") + 1
    matrix = [[float(v) for v in lines[start + row].split()] for row in range(3)]
    columns = [[matrix[row][col] for row in range(3)] for col in range(3)]
    # Gram-Schmidt on the columns: the scalings and the rotation part.
    units, scalings = [], []
    for column in columns:
        rest = list(column)
        for unit in units:
            projection = sum(a * b for a, b in zip(unit, column))
            rest = [r - projection * u for r, u in zip(rest, unit)]
        length = math.sqrt(sum(r * r for r in rest))
        scalings.append(length)
        units.append([r / length for r in rest])
    u0, u1, u2 = units
    determinant = (u0[0] * (u1[1] * u2[2] - u1[2] * u2[1]) - u1[0] * (u0[1] * u2[2] - u0[2] * u2[1])
                   + u2[0] * (u0[1] * u1[2] - u0[2] * u1[1]))
    trace = (u0[0] + u1[1] + u2[2]) * (1.0 if determinant > 0 else -1.0)
    rotation = math.degrees(math.acos(max(-1.0, min(1.0, (trace - 1.0) / 2.0))))
    moved = [sum(matrix[r][k] * centre[k] for k in range(3)) + matrix[r][3] - centre[r] for r in range(3)]
    translation = math.sqrt(sum(m * m for m in moved))
    scaling = max(scalings, key=lambda s: max(s, 1.0 / s))
    return rotation, translation, scaling


def flag_outliers(rows, mads, max_rotation_degrees, max_scaling_change, mad_floor):
    """Sets row["flags"] (reasons joined by ", ", empty when none) and
    returns the similarity limit below which a row is flagged."""
    values = [row["similarity"] for row in rows]
    median = statistics.median(values)
    deviation = statistics.median(abs(v - median) for v in values)
    limit = median - mads * max(deviation, mad_floor * abs(median))
    for row in rows:
        reasons = []
        if row["similarity"] < limit:
            reasons.append("similarity")
        if row["rotation_deg"] > max_rotation_degrees:
            reasons.append("rotation")
        if max(row["scaling"], 1.0 / row["scaling"]) > 1.0 + max_scaling_change:
            reasons.append("scaling")
        row["flags"] = ", ".join(reasons)
    return limit


def write_tsv(rows, path):
    with open(path, "w") as table:
        table.write("\t".join(COLUMNS) + "\n")
        for row in rows:
            table.write("%s\t%.6f\t%.2f\t%.2f\t%.2f\t%.4f\t%s\n" % tuple(row[c] for c in COLUMNS))


STYLE = """
body { font: 14px sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; }
th, td { padding: 4px 10px; border-bottom: 1px solid #ccc; text-align: right; }
th { background: #eee; position: sticky; top: 0; }
th[data-sort] { cursor: pointer; user-select: none; }
th[data-sort]:after { content: " \\2195"; color: #999; }
td:first-child, th:first-child, .flags { text-align: left; }
tr.flagged { background: #fde2e2; }
tr.flagged td.flags { color: #b00; font-weight: bold; }
img { width: 200px; display: block; }
"""

# Click a column head to sort by it; a second click reverses the order.
SCRIPT = """
document.querySelectorAll("th[data-sort]").forEach((head, column) => head.addEventListener("click", () => {
  const body = document.querySelector("tbody"), up = head.dataset.sort !== "up";
  const key = row => { const text = row.cells[column].textContent; return head.hasAttribute("data-numeric") ? Number(text) : text; };
  const rows = Array.from(body.rows).sort((a, b) => (key(a) > key(b)) - (key(a) < key(b)));
  (up ? rows : rows.reverse()).forEach(row => body.appendChild(row));
  head.dataset.sort = up ? "up" : "down";
}));
"""


def read_measure_change(log_path):
    """The measure at the start of the first level and at the end of the last,
    from the "level i/n, ...: ..., NMI a → b, ..." lines of a run's log, as
    "NMI a → b"; None when the log holds no level line."""
    first = last = None
    try:
        with open(log_path, encoding="utf-8", errors="replace") as log:
            for line in log:
                found = LEVEL_LINE.match(line)
                if found:
                    first = first or found
                    last = found
    except OSError:
        return None
    if not first:
        return None
    return "%s %s → %s" % (first.group(1), first.group(2), last.group(3))


def report_link(row):
    """A link to the subject's report page, or "-" when the run wrote none."""
    if not row.get("report") or not os.path.exists(row["report"]):
        return "-"
    address = html.escape(urllib.parse.quote("%s/%s" % (row["subject"], os.path.basename(row["report"]))))
    return '<a href="%s">open</a>' % address


def write_html(rows, path, limit, settings):
    flagged = sum(1 for row in rows if row["flags"])
    out = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
           "<title>razozo cohort QC</title><style>%s</style></head><body>" % STYLE,
           "<h1>Cohort registration QC</h1>",
           "<p>%d subjects, <b>%d flagged</b>: final similarity below %.4f (%g median absolute deviations "
           "below the median), rotation above %g&deg;, or scaling beyond %g%%. Click a column to sort; "
           "click a picture to open it.</p>"
           % (len(rows), flagged, limit, settings["mads"], settings["max_rotation_degrees"],
              100 * settings["max_scaling_change"]),
           "<table><thead><tr>"]
    heads = [("subject", ""), ("final similarity", " data-numeric"), ("time (s)", " data-numeric"),
             ("rotation (&deg;)", " data-numeric"), ("translation (mm)", " data-numeric"),
             ("scaling", " data-numeric"), ("flags", ' class="flags"')]
    for title, attributes in heads:
        out.append('<th data-sort=""%s>%s</th>' % (attributes, title))
    out.append("<th>QC picture</th><th>measure, first level &rarr; last</th><th>report</th></tr></thead><tbody>")
    for row in rows:
        subject = html.escape(row["subject"])
        picture = html.escape(urllib.parse.quote("%s/%s_qc.png" % (row["subject"], row["subject"])))
        out.append('<tr%s id="%s"><td>%s</td><td>%.4f</td><td>%.1f</td><td>%.2f</td><td>%.2f</td><td>%.4f</td>'
                   '<td class="flags">%s</td><td><a href="%s"><img src="%s" alt="QC picture of %s" loading="lazy">'
                   "</a></td><td>%s</td><td>%s</td></tr>"
                   % (' class="flagged"' if row["flags"] else "", subject, subject, row["similarity"],
                      row["seconds"], row["rotation_deg"], row["translation_mm"], row["scaling"],
                      html.escape(row["flags"]), picture, picture, subject,
                      html.escape(row.get("measure_change") or "-"), report_link(row)))
    out.append("</tbody></table><script>%s</script></body></html>" % SCRIPT)
    with open(path, "w") as page:
        page.write("\n".join(out) + "\n")


def write_summary(rows, tsv_path, html_path, settings):
    """rows: dicts with subject, similarity, seconds and aff (the .AFF path);
    optionally log (the run's log, for the measure's change) and report (the
    run's report page, linked from the QC page)."""
    for row in rows:
        row["measure_change"] = read_measure_change(row["log"]) if row.get("log") else None
        row["rotation_deg"], row["translation_mm"], row["scaling"] = read_transformation_size(row["aff"])
    limit = flag_outliers(rows, settings["mads"], settings["max_rotation_degrees"],
                          settings["max_scaling_change"], settings["mad_floor"])
    write_tsv(rows, tsv_path)
    write_html(rows, html_path, limit, settings)
