#!/usr/bin/python3
"""Takes the screenshots of the desktop program a person would see: the main window,
the scan dialog while it runs, a VHD's page and the settings window."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from atspi_driver import (app, choose_folder, click, find, key, right_click, type_text,  # noqa: E402
                          screenshots_into, wait_exports_finished)
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402

shot = screenshots_into(sys.argv[1])


root = app()
find(root, role="frame", name="Settings/About")
find(root, role="label", name="Select a drive, then Quick Scan")  # the first step, said
shot("first-step")
click(find(root, role="table cell", start="Hard Drive 00"))
find(root, role="frame", name="Hard Drive 00")
shot("main-window")

click(find(root, role="menu item", name="Hard Drive"))
click(find(root, role="menu item", name="Quick Scan"))
options = find(root, role="dialog", name="Dialog")
click(find(options, role="push button", name="OK"))
# The scan dialog ends as soon as its scan has; on the small demo disk it may be gone
# before it can be taken.
try:
    find(root, role="dialog", start="Quick Scan: Hard Drive", timeout=2)
    shot("scan-dialog")
except SystemExit:
    print("the scan ended before its dialog could be taken")
find(root, role="label", start="Scan Hard Drive Successfull", timeout=60)
shot("scan-result")
click(find(root, role="push button", name="OK"))

click(find(root, role="table cell", start="VHD 001"))
find(root, role="frame", name="Drive00/SR00/VHD001")
shot("vhd-page")

click(find(root, role="menu item", name="File"))
click(find(root, role="menu item", start="Settings"))
find(root, role="frame", name="Settings/About")
shot("settings-window")

# An export from the context menu of a VHD: the menu, the folder chooser, the pane.
target = tempfile.mkdtemp()
right_click(find(root, role="table cell", start="VHD 001"))
shot("vhd-context-menu")
for k in ("Down", "Down", "Down", "Return"):
    key(k)
find(root, role="dialog", end_with="Please choose a folder.")
time.sleep(0.5)
key("ctrl+a")
type_text(target)
shot("folder-chooser")
key("Return")
wait_exports_finished(root, 1)
time.sleep(0.5)
shot("exports-pane")

# The same export again: the question about the files already there, its own line
# breaks kept; answered No, nothing starts.
right_click(find(root, role="table cell", start="VHD 001"))
for k in ("Down", "Down", "Down", "Return"):
    key(k)
find(root, role="dialog", end_with="Please choose a folder.")
time.sleep(0.5)
key("ctrl+a")
type_text(target)
key("Return")
find(root, role="label", start="These files exist already", timeout=30)
time.sleep(0.3)
shot("replace-question")
click(find(root, role="push button", name="No"))

# Mount... from the context menu of a VHD: the pane says where, with Open Folder and
# Unmount; then Save as QCOW2... into another folder.
mountpoint = tempfile.mkdtemp()
right_click(find(root, role="table cell", start="VHD 001"))
shot("vhd-context-menu-mount")
for k in ("Down",) * 7 + ("Return",):  # Mount...
    key(k)
choose_folder(root, mountpoint)
find(root, role="label", start="mounted at", timeout=60)
time.sleep(0.5)
shot("mounted")
click(find(root, role="push button", name="Unmount"))
find(root, role="label", name="unmounted", timeout=60)
converted = tempfile.mkdtemp()
right_click(find(root, role="table cell", start="VHD 001"))
for k in ("Down",) * 4 + ("Return",):  # Save as QCOW2...
    key(k)
choose_folder(root, converted)
wait_exports_finished(root, 2)
time.sleep(0.5)
shot("qcow2-export")

# The files of a partition: its context menu's Files, the folder list, a folder opened
# with Enter.
right_click(find(root, role="table cell", start="Partition 000"))
for k in ("Down", "Down", "Return"):  # Files
    key(k)
find(root, role="table cell", start="readme.txt", timeout=30)
time.sleep(0.5)
shot("files-page")

# The VHD menu: every command of the context menu is there too, Mount... and the
# conversions among them.
click(find(root, role="table cell", start="VHD 001"))
click(find(root, role="menu item", name="VHD"))
find(root, role="menu item", start="Save as QCOW2")
time.sleep(0.3)
shot("vhd-menu")
key("Escape")

# A target too small: asked first, then (started anyway) a row that looks failed,
# says what to do and offers Retry.
small = tempfile.mkdtemp()
if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", small]).returncode == 0:
    try:
        click(find(root, role="table cell", start="VHD 001"))
        click(find(root, role="menu item", name="VHD"))
        click(find(root, role="menu item", name="Save as Disk Image"))
        choose_folder(root, small)
        find(root, role="label", start="VHD 001", timeout=30)
        time.sleep(0.3)
        shot("free-space-question")
        click(find(root, role="push button", name="Yes"))
        find(root, role="label", start="Failed:", timeout=60)
        time.sleep(0.5)
        shot("failed-export")
    finally:
        subprocess.run(["umount", "-l", small])
else:
    print("no tmpfs could be mounted here: the failed export was not taken")

# Open Device: the drives, and a field with Browse... for an image file or a folder.
click(find(root, role="menu item", name="File"))
click(find(root, role="menu item", start="Open Device"))
find(root, role="push button", name="Browse...")
time.sleep(0.3)
shot("open-device")
key("Escape")
