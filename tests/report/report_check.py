#!/usr/bin/env python3
"""Checks of a run's report page as Chromium left it (--dump-dom).

  report_check.py dom PAGE.dom VOLUMES
      passes when every src and href of the page is a data: address or a
      fragment (nothing is fetched), every flicker toggled at least twice,
      and every plot holds its two axis labels and, when VOLUMES > 0, a line
      of VOLUMES points per series. Prints what it found.
"""
import html.parser
import sys


class PageReader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.addresses, self.flickers, self.plots = [], [], []
        self.plot, self.label = None, False

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        for name in ("src", "href", "xlink:href"):
            if name in attributes:
                self.addresses.append(attributes[name])
        if tag == "link" or (tag == "script" and "src" in attributes):
            self.addresses.append(attributes.get("href") or attributes.get("src") or "?")
        classes = (attributes.get("class") or "").split()
        if "flicker" in classes:
            self.flickers.append(int(attributes.get("data-toggles") or 0))
        if tag == "svg" and "plot" in classes and "carpet" not in classes:
            self.plot = {"labels": [], "lines": []}
            self.plots.append(self.plot)
        elif tag == "polyline" and self.plot is not None:
            self.plot["lines"].append(len((attributes.get("points") or "").split()))
        elif tag == "text" and self.plot is not None and "axis-label" in classes:
            self.label = True

    def handle_data(self, data):
        if self.label:
            self.plot["labels"].append(data.strip())

    def handle_endtag(self, tag):
        if tag == "text":
            self.label = False
        elif tag == "svg":
            self.plot = None


def check_dom(path, volumes):
    reader = PageReader()
    reader.feed(open(path, encoding="utf-8").read())
    ok = True
    outside = [a for a in reader.addresses if not (a.startswith("data:") or a.startswith("#"))]
    print("addresses: %d, leaving the page: %s" % (len(reader.addresses), outside or "none"))
    ok = ok and not outside
    print("flickers: %s toggles" % reader.flickers)
    ok = ok and reader.flickers and min(reader.flickers) >= 2
    for plot in reader.plots:
        print("plot: axis labels %s, points per line %s" % (plot["labels"], plot["lines"]))
        ok = ok and len(plot["labels"]) == 2 and all(plot["labels"])
        ok = ok and plot["lines"] and (volumes == 0 or all(n == volumes for n in plot["lines"]))
    return ok


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "dom":
        sys.exit(0 if check_dom(sys.argv[2], int(sys.argv[3])) else 1)
    sys.exit(__doc__)
