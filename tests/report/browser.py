"""Headless chromium driven through chromedriver, for the tests and the
docs check: Debian's /usr/bin/chromium and /usr/bin/chromedriver (CHROMIUM,
CHROMEDRIVER to name others), a fresh profile, nothing fetched from outside,
a 1280x800 viewport. Browser(folder) starts both or raises RuntimeError with
the reason; stop() ends both, by pid where quitting fails.
"""

import os
import signal
import tempfile

CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("CHROMEDRIVER", "/usr/bin/chromedriver")


def chrome_flags(profile):
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + profile, "--window-size=1280,800"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # chromium's sandbox refuses to run as root
    return flags


class Browser:
    """chromedriver on a free port of 127.0.0.1 and a headless chromium with
    a fresh profile; stop() ends both, by pid where quitting fails."""

    def __init__(self, folder):
        self.driver = None
        self.service = None
        try:
            from selenium import webdriver
            from selenium.webdriver.chrome.service import Service
        except ImportError as e:
            raise RuntimeError(f"cannot drive chromium: {e} (Debian package python3-selenium)")
        for program, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")):
            if not os.access(program, os.X_OK):
                raise RuntimeError(f"cannot start chromium: {program} is missing (Debian package {package})")
        profile = tempfile.mkdtemp(prefix="profile.", dir=folder)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in chrome_flags(profile):
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.service = Service(CHROMEDRIVER, log_output=os.path.join(folder, "chromedriver.log"))
        try:
            self.driver = webdriver.Chrome(service=self.service, options=options)
        except Exception as e:
            self.stop()
            log = ""
            try:
                with open(os.path.join(folder, "chromedriver.log"), encoding="utf-8", errors="replace") as f:
                    log = f.read()[-2000:]
            except OSError:
                pass
            raise RuntimeError(f"chromium did not start: {e}\n{log}")
        # The page's viewport itself 1280x800, whatever the window around it.
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False})

    def stop(self):
        pid = None
        if self.service is not None and self.service.process is not None:
            pid = self.service.process.pid
        # chromium runs under chromedriver: its processes, found before the
        # driver goes, are ended by pid if they outlive it.
        left = _descendants(pid) if pid is not None else []
        try:
            if self.driver is not None:
                self.driver.quit()
        except Exception:
            pass
        try:
            if self.service is not None:
                self.service.stop()
        except Exception:
            pass
        for process in ([pid] if pid is not None else []) + left:
            try:
                os.kill(process, signal.SIGKILL)
            except ProcessLookupError:
                pass


def _descendants(pid):
    """The pids below pid (children first), from /proc."""
    out = []
    todo = [pid]
    while todo:
        parent = todo.pop()
        try:
            tasks = os.listdir(f"/proc/{parent}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{parent}/task/{task}/children") as f:
                    children = [int(c) for c in f.read().split()]
            except OSError:
                continue
            out.extend(children)
            todo.extend(children)
    return out
