#!/usr/bin/env python3
"""Checks of the cohort QC page as Chromium rendered it.

  qc_page_check.py screenshot PAGE.png
      passes when the screenshot is not blank: more than 16 colours and more
      than 5 % of the pixels away from the most common colour.
  qc_page_check.py rows DOM.html
      prints one line per table row as the browser left it, in page order:
      "subject<TAB>flagged or -<TAB>flags<TAB>similarity<TAB>rotation".
"""
import collections
import html.parser
import struct
import sys
import zlib


def png_pixels(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    position, chunks, header = 8, [], None
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        position += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, "unexpected PNG layout %s" % (header,)
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(chunks))
    stride = width * channels
    previous = bytearray(stride)
    pixels = []
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                estimate = left + up - corner
                pa, pb, pc = abs(estimate - left), abs(estimate - up), abs(estimate - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        pixels.extend(bytes(line[i:i + 3]) for i in range(0, stride, channels))
        previous = line
    return pixels


def check_screenshot(path):
    counts = collections.Counter(png_pixels(path))
    total = sum(counts.values())
    background = counts.most_common(1)[0][1]
    away = 1.0 - background / total
    print("screenshot: %d colours, %.1f %% of the pixels away from the background" % (len(counts), 100 * away))
    return len(counts) > 16 and away > 0.05


class RowReader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.rows, self.cells, self.in_body, self.cell = [], None, False, None

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        if tag == "tbody":
            self.in_body = True
        elif tag == "tr" and self.in_body:
            self.cells = [attributes.get("id"), "flagged" if "flagged" in (attributes.get("class") or "") else "-"]
        elif tag == "td" and self.cells is not None:
            self.cell = ""

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data

    def handle_endtag(self, tag):
        if tag == "td" and self.cell is not None:
            self.cells.append(self.cell.strip())
            self.cell = None
        elif tag == "tr" and self.cells is not None:
            subject, flagged, _, similarity, _, rotation, _, _, flags = self.cells[:9]
            self.rows.append((subject, flagged, flags or "-", similarity, rotation))
            self.cells = None


def main():
    if sys.argv[1] == "screenshot":
        return 0 if check_screenshot(sys.argv[2]) else 1
    reader = RowReader()
    reader.feed(open(sys.argv[2]).read())
    for row in reader.rows:
        print("\t".join(row))
    return 0


sys.exit(main())
