#!/usr/bin/python3
"""Opens a library catalogue in headless Chromium from the file system.

    catalog_check.py DIR

Checks that DIR/index.html holds no script and fetches nothing from
elsewhere, then loads a copy of the page with a probe script added (the page
itself has none) and prints how many of its pictures the browser loaded and
how many it could not show: "loaded N broken M". Exits 0 when the page loaded
and no picture is broken, 1 otherwise."""
import os
import re
import subprocess
import sys


def main():
    folder = sys.argv[1]
    page = open(os.path.join(folder, "index.html"), encoding="utf-8").read()
    if re.search(r"<script|\son\w+=", page, re.I):
        print("the page holds a script")
        return 1
    if re.search(r'(src|href)="(https?:|//)', page, re.I) or "@import" in page or "url(" in page:
        print("the page fetches from elsewhere")
        return 1
    probe = page.replace("</body>", "<script>window.addEventListener('load',()=>{let ok=0,bad=0;"
                         "for(const i of document.images){if(i.complete&&i.naturalWidth>0)ok++;else bad++;}"
                         "document.body.setAttribute('data-probe','loaded '+ok+' broken '+bad);});</script></body>")
    probe_path = os.path.join(folder, "probe.html")
    open(probe_path, "w", encoding="utf-8").write(probe)
    try:
        run = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--dump-dom",
                              "--virtual-time-budget=10000", "file://" + os.path.abspath(probe_path)],
                             capture_output=True, text=True, timeout=300)
    finally:
        os.remove(probe_path)
    found = re.search(r'data-probe="loaded (\d+) broken (\d+)"', run.stdout)
    if not found:
        print("the page did not load:", run.stderr[-500:])
        return 1
    print("loaded %s broken %s" % found.groups())
    return 0 if found.group(2) == "0" else 1


if __name__ == "__main__":
    sys.exit(main())
