"""Where a companion finds its package and what it says when a package is
missing.

The tools start with a /bin/sh prologue that picks the interpreter (one
with numpy and matplotlib, whichever python3 comes first on PATH); the
Python part of a tool puts the package's folder on sys.path (the
configured one, the installed layout ../share/fourier/python, or the
tool's own folder in the source tree) and imports this module first. Only
the standard library is used here, so that a missing numpy is said in one
line instead of a traceback.
"""

import importlib.util
import sys

# Debian's package of each module a companion imports.
PACKAGES = {"numpy": "python3-numpy", "matplotlib": "python3-matplotlib", "scipy": "python3-scipy"}


def require(tool, *modules):
    """Exits with status 2 and one line naming the first of `modules` that
    this interpreter cannot import."""
    for name in modules:
        if importlib.util.find_spec(name) is None:
            sys.stderr.write(f"{tool}: needs {name} (Debian package {PACKAGES.get(name, name)}) for {sys.executable}\n")
            sys.exit(2)

