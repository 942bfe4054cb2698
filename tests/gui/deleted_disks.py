#!/usr/bin/python3
"""Screenshots of deleted disks: a repository whose older metadata versions list two
disks removed since, one partly overwritten; then the View menu hiding them, and
Save All asking whether to include them."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from atspi_driver import app, click, find, quick_scan, screenshots_into  # noqa: E402

shot = screenshots_into(sys.argv[1])
root = app()
find(root, role="frame", name="Settings/About")
quick_scan(root, "Hard Drive 00")
click(find(root, role="table cell", start="VHD 002"))
find(root, role="frame", name="Drive00/SR00/VHD002")
shot("deleted-disk-page")
click(find(root, role="menu item", name="View"))
click(find(root, role="menu item", name="Deleted Disks"))
find(root, role="table cell", start="VHD 001")
shot("deleted-disks-hidden")
click(find(root, role="menu item", name="View"))
click(find(root, role="menu item", name="Deleted Disks"))
# Save All of a repository with deleted disks asks whether to include them.
click(find(root, role="table cell", start="SR 000"))
click(find(root, role="menu item", name="Storage Repository"))
click(find(root, role="menu item", name="Save All VHDs"))
find(root, role="label", start="SR 000", end_with="says which sectors.", timeout=30)
time.sleep(0.3)
shot("save-all-deleted-question")
click(find(root, role="push button", name="Cancel"))
