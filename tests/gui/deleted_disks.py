#!/usr/bin/python3
"""Screenshots of deleted disks: a repository whose older metadata versions list two
disks removed since, one partly overwritten; then the View menu hiding them."""
import os
import sys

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
