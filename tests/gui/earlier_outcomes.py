#!/usr/bin/python3
"""The Exports pane at a start after exports ran on past the last quit (the state
folder seeded by scripts/screenshots): one finished, one that did not finish."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from atspi_driver import app, find, screenshots_into  # noqa: E402

shot = screenshots_into(sys.argv[1])
root = app()
find(root, role="label", start="finished: wrote 2 of 2 files")
find(root, role="label", start="Failed: it did not finish")
time.sleep(0.5)
shot("earlier-outcomes")
