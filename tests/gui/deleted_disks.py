#!/usr/bin/python3
"""Screenshots of deleted disks: a repository whose older metadata versions list two
disks removed since, one partly overwritten; then the View menu hiding them,
Save All asking whether to include them, and the overwritten one's export saying what
is zeros."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from atspi_driver import (app, choose_folder, click, find, quick_scan,  # noqa: E402
                          screenshots_into, wait_exports_finished)
import tempfile  # noqa: E402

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
# The partly overwritten deleted disk saved: its row says which of its sectors are
# zeros, in its own terms, and why.
click(find(root, role="table cell", start="VHD 002"))
click(find(root, role="menu item", name="VHD"))
click(find(root, role="menu item", name="Save as Disk Image"))
choose_folder(root, tempfile.mkdtemp())
states = wait_exports_finished(root, 1)
assert any("read as zeros: virtual sectors" in s for s in states), states
time.sleep(0.5)
shot("deleted-export-zeros")
