#!/usr/bin/python3
"""Screenshots of an md RAID5 given as three of its four members: the array's drive
after them with its repository and its members beneath it, and a member's page."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from atspi_driver import app, click, find, quick_scan, screenshots_into  # noqa: E402

shot = screenshots_into(sys.argv[1])
root = app()
find(root, role="frame", name="Settings/About")
quick_scan(root, "Hard Drive 03")
find(root, role="table cell", start="Member 2: missing")
click(find(root, role="table cell", start="Hard Drive 03"))
find(root, role="frame", name="Hard Drive 03")
shot("raid-array")
click(find(root, role="table cell", start="Hard Drive 00"))
find(root, role="frame", name="Hard Drive 00")
shot("raid-member")
