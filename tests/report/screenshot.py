#!/usr/bin/env python3
"""A picture of a report page as a person sees it in chromium at 1280x800.

    screenshot.py PAGE OUT.png [--lay-over FILE...]

With --lay-over, the files named (as the page's File column shows them) are
chosen and laid over each other first, and the page is scrolled to the top.
Exit status 0 with the picture written; 1 with the reason.
"""

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from browser import Browser  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("page")
    parser.add_argument("out")
    parser.add_argument("--lay-over", nargs="+", default=[], metavar="FILE")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="screenshot.") as folder:
        try:
            browser = Browser(folder)
        except RuntimeError as e:
            print(f"screenshot.py: {e}", file=sys.stderr)
            return 1
        try:
            driver = browser.driver
            driver.get("file://" + os.path.abspath(args.page))
            driver.find_element("css selector", "body[data-ready]")
            chosen = 0
            for row in driver.find_elements("css selector", "#files tbody tr"):
                if row.find_element("css selector", "td.file").text in args.lay_over:
                    row.find_element("css selector", "td.choose input").click()
                    chosen += 1
            if chosen != len(args.lay_over):
                print(f"screenshot.py: {len(args.lay_over) - chosen} of the files to lay over are not in the page",
                      file=sys.stderr)
                return 1
            if chosen > 1:
                driver.find_element("id", "overlay").click()
            driver.execute_script("window.scrollTo(0, 0)")
            # Wait for the pictures in view.
            driver.execute_async_script(
                "const done = arguments[0];"
                "Promise.all([...document.images].filter(i => i.getBoundingClientRect().top < innerHeight)"
                ".map(i => i.decode().catch(() => null))).then(() => done(true));")
            if not driver.save_screenshot(args.out):
                print(f"screenshot.py: chromium wrote no picture to {args.out}", file=sys.stderr)
                return 1
        finally:
            browser.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
