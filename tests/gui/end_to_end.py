#!/usr/bin/python3
"""The desktop program as a person meets it: menus, toolbar, the tree, a quick scan
through its dialogs, and a VHD's page, all read back through AT-SPI."""
import sys
import time

sys.path.insert(0, __import__("os").path.dirname(__file__))
from atspi_driver import (app, choose_folder, click, find, key, right_click, rows, type_text,  # noqa: E402
                          wait_exports_finished, walk)
import filecmp  # noqa: E402
import os  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, file=sys.stderr)


root = app()
frame = find(root, role="frame", name="Corvanta")
names = [n.name for n, _ in walk(root)]
for menu in ["File", "Hard Drive", "Storage Repository", "VHD"]:
    expect(menu in names, f"menu {menu}")
for item in ["Open Device\tCtrl+O", "Refresh Storages\tCtrl+F", "Settings\tCtrl+G", "Exit", "Quick Scan",
             "Full Scan", "Save All VHDs", "Save Raw Partition", "Save as VHD", "Save as Disk Image"]:
    expect(item in names, f"menu item {item!r}")
for button in ["Open Device", "Refresh", "Settings", "Quick Scan", "Full Scan", "Save All VHDs",
               "Save as Partition", "Save as VHD", "Save as Disk Image"]:
    expect(any(n.name == button and n.getRoleName() == "push button" for n, _ in walk(frame)),
           f"toolbar button {button}")
expect(find(root, role="frame", name="Settings/About") is not None, "the settings window at start-up")

# The drive's page, by a click on its node.
drive = find(root, role="table cell", start="Hard Drive 00")
click(drive)
page = find(root, role="frame", name="Hard Drive 00")
expect(any(r.startswith("Name: Hard Drive 00") for r in rows(page)), "the drive page's Name row")

# A quick scan from the Hard Drive menu: the options dialog, the scan, the result.
click(find(root, role="menu item", name="Hard Drive"))
click(find(root, role="menu item", name="Quick Scan"))
options = find(root, role="dialog", name="Dialog")
click(find(options, role="push button", name="OK"))
message = find(root, role="label", start="Scan Hard Drive Successfull", timeout=30)
expect(message.name == "Scan Hard Drive Successfull: 2 Xen Storage Repositories found", message.name)
click(find(root, role="push button", name="OK"))
# Without --trace, a scan writes no trace lines into the session's journal.
with open(os.environ["CORVANTA_SESSION_LOG"], errors="replace") as log:
    traced = [line for line in log if line.startswith(("parse", "read"))]
expect(not traced, f"no trace lines without --trace ({len(traced)} printed)")
vhd = find(root, role="table cell", start="VHD 001 (Differencing")
# The host's names, as a person reads them in the tree and on the page.
expect(vhd.name == "VHD 001 (Differencing, 12.00 MBs) web01 disk 0 [VM web 01]", vhd.name)
base = find(root, role="table cell", start="VHD 000 (Dynamic")
expect(base.name == "VHD 000 (Dynamic, 12.00 MBs) base copy (hidden)", base.name)
click(vhd)
page = find(root, role="frame", name="Drive00/SR00/VHD001")
texts = rows(page)
expect("Type: Differencing (0x04)" in texts, "the VHD page's Type row")
expect("Parent: VHD 000" in texts, "the VHD page's Parent row")
for row in ("Label: web01 disk 0", "VM: web 01", "Hidden: no"):
    expect(row in texts, "the VHD page's row " + row)

# Exports from the tree, each watched to its end in the Exports pane, each equal to
# the command-line program's export of the same node.
drive = os.environ["CORVANTA_SESSION_DRIVE"]
cli = os.path.join(os.environ["CORVANTA_SESSION_BIN"], "corvanta-cli")
work = tempfile.mkdtemp()
gui_img, gui_vhd, cli_out = (os.path.join(work, d) for d in ("gui-img", "gui-vhd", "cli"))
for d in (gui_img, gui_vhd, cli_out):
    os.makedirs(d)
for what, node in (("img", "0/0/1"), ("vhd", "0/0/1"), ("partition", "0/0")):
    target = os.path.join(cli_out, "sr.prt") if what == "partition" else cli_out
    subprocess.run([cli, "--drive", drive, "export", what, node, "--to", target, "--force"], check=True,
                   stderr=subprocess.DEVNULL)

# The context menu, answered with the keyboard: Open, Save as VHD, Save as Disk Image.
right_click(find(root, role="table cell", start="VHD 001 (Differencing"))
for k in ("Down", "Down", "Down", "Return"):
    key(k)
choose_folder(root, gui_img)
states = wait_exports_finished(root, 1)
expect(states[-1] == "finished", f"Save as Disk Image: {states}")
# The row says what went where, its progress is a value a screen reader reads, and
# its Open Folder button is on the bus.
find(root, role="label", start="VHD 001 web01 disk 0 \u2192 " + gui_img)
bar = find(root, role="progress bar", start="Progress of VHD 001 web01 disk 0")
expect(bar.queryValue().currentValue == 100, "the finished export's progress value")
find(root, role="push button", name="Open Folder")

click(find(root, role="table cell", start="VHD 001 (Differencing"))
click(find(root, role="menu item", name="VHD"))
click(find(root, role="menu item", name="Save as VHD", visible=True))
choose_folder(root, gui_vhd)
states = wait_exports_finished(root, 2)
expect(states[-1] == "finished", f"Save as VHD: {states}")

# Open, Save All VHDs, Save Raw Partition.
right_click(find(root, role="table cell", start="SR 000"))
for k in ("Down", "Down", "Down", "Return"):
    key(k)
time.sleep(0.8)
key("ctrl+a")
type_text(os.path.join(work, "gui.prt"))
key("Return")
states = wait_exports_finished(root, 3)
expect(states[-1] == "finished", f"Save Raw Partition: {states}")

for mine, theirs in ((os.path.join(gui_img, "VHD001.img"), os.path.join(cli_out, "VHD001.img")),
                     (os.path.join(gui_vhd, "VHD001.vhd"), os.path.join(cli_out, "VHD001.vhd")),
                     (os.path.join(gui_vhd, "VHD000.vhd"), os.path.join(cli_out, "VHD000.vhd")),
                     (os.path.join(work, "gui.prt"), os.path.join(cli_out, "sr.prt"))):
    expect(os.path.exists(mine) and filecmp.cmp(mine, theirs, shallow=False), f"{mine} equals {theirs}")

# A guest's file out of a partition through its Files page, as a person gets one file:
# the context menu's Files, the list read back, Copy To... into a folder.
right_click(find(root, role="table cell", start="Partition 000"))
for k in ("Down", "Down", "Return"):  # Files
    key(k)
find(root, role="frame", start="Drive00/SR00/VHD000/Partition00 Files")
click(find(root, role="table cell", start="readme.txt", timeout=30))
gui_files = os.path.join(work, "files")
os.makedirs(gui_files)
click(find(root, role="push button", name="Copy To..."))
choose_folder(root, gui_files)
states = wait_exports_finished(root, 4)
expect(states[-1] == "finished", f"Copy To...: {states}")
copied = os.path.join(gui_files, "readme.txt")
expect(os.path.exists(copied) and open(copied).read().startswith("A file of the demo disk's guest"),
       "the guest's readme.txt copied out")
subprocess.run(["rm", "-rf", work])

print(f"{len(failures)} failed" if failures else "desktop program read back through AT-SPI: all checks passed")
sys.exit(1 if failures else 0)
