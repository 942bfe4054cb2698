#!/usr/bin/python3
"""Screenshots of an md RAID5 given as three of its four members: the array's drive
after them with its repository and its members beneath it, and a member's page."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from atspi_driver import app, click, find, screenshots_into  # noqa: E402

shot = screenshots_into(sys.argv[1])
root = app()
find(root, role="frame", name="Settings/About")
click(find(root, role="table cell", start="Hard Drive 03 (RAID5, 3 of 4 members)"))
find(root, role="frame", name="Hard Drive 03")
click(find(root, role="menu item", name="Hard Drive"))
click(find(root, role="menu item", name="Quick Scan"))
find(root, role="label", start="Scan Hard Drive Successfull", timeout=60)
click(find(root, role="push button", name="OK"))
find(root, role="table cell", start="Member 2: missing")
click(find(root, role="table cell", start="Hard Drive 03"))
find(root, role="frame", name="Hard Drive 03")
shot("raid-array")
click(find(root, role="table cell", start="Hard Drive 00"))
find(root, role="frame", name="Hard Drive 00")
shot("raid-member")
