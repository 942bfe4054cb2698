#!/usr/bin/python3
"""Screenshots of deleted disks: a repository whose older metadata versions list two
disks removed since, one partly overwritten; then the View menu hiding them."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from atspi_driver import app, click, find, screenshots_into  # noqa: E402

shot = screenshots_into(sys.argv[1])
root = app()
find(root, role="frame", name="Settings/About")
click(find(root, role="table cell", start="Hard Drive 00"))
find(root, role="frame", name="Hard Drive 00")
click(find(root, role="menu item", name="Hard Drive"))
click(find(root, role="menu item", name="Quick Scan"))
click(find(find(root, role="dialog", name="Dialog"), role="push button", name="OK"))
find(root, role="label", start="Scan Hard Drive Successfull", timeout=60)
click(find(root, role="push button", name="OK"))
click(find(root, role="table cell", start="VHD 002"))
find(root, role="frame", name="Drive00/SR00/VHD002")
shot("deleted-disk-page")
click(find(root, role="menu item", name="View"))
click(find(root, role="menu item", name="Deleted Disks"))
find(root, role="table cell", start="VHD 001")
shot("deleted-disks-hidden")
