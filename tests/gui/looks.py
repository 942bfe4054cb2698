#!/usr/bin/python3
"""Screenshots of the looks: the main window in each of the seven visual styles (the
toolbar's labels readable, disabled commands grey, a changed setting's bold caption
whole), taken on a 1366x768 screen, where the status bar and the pages' bottoms must
show."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from atspi_driver import app, click, click_at, extents, find, key, screenshots_into  # noqa: E402
import time  # noqa: E402

shot = screenshots_into(sys.argv[1])

root = app()
find(root, role="frame", name="Settings/About")
# A scanned drive: some commands enabled, the export ones still waiting (grey).
click(find(root, role="table cell", start="Hard Drive 00"))
click(find(root, role="menu item", name="Hard Drive"))
click(find(root, role="menu item", name="Quick Scan"))
options = find(root, role="dialog", name="Dialog")
# Which partition is which: the list's own text, and beside it type, size and start.
click(find(options, role="check box", name="Scan Full Drive"))
# The list opens from its arrow (the field itself takes typing).
click_at(find(options, role="combo box"), dx=-8)
time.sleep(0.5)
shot("scan-options")
key("Escape")
click(find(options, role="check box", name="Scan Full Drive"))
click(find(options, role="push button", name="OK"))
find(root, role="label", start="Scan Hard Drive Successfull", timeout=60)
click(find(root, role="push button", name="OK"))
find(root, role="frame", name="Hard Drive 00")
shot("drive-page")
click(find(root, role="table cell", start="SR 000"))
find(root, role="frame", name="Drive00/SR00")
shot("small-screen-repository")
click(find(root, role="menu item", name="File"))
click(find(root, role="menu item", start="Settings"))
find(root, role="frame", name="Settings/About")
styles = ["Office2007", "Vista", "Windows8", "WinXP Luna", "WinXP Royale", "Office2010", "Codejock"]
for i, style in enumerate(styles):
    # The value box sits beside its caption's cell (an editor widget, not on the bus).
    caption = find(root, role="table cell", start="Visual Style", visible=True)
    click_at(caption, dx=extents(caption).width + 60)
    time.sleep(0.5)
    # The list opens on the current style; Home, then Down to the one wanted.
    key("Home")
    for _ in range(i):
        key("Down")
    key("Return")
    time.sleep(0.6)
    shot("style-" + style.replace(" ", "-").lower())
