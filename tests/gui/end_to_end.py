#!/usr/bin/python3
"""The desktop program as a person meets it: menus, toolbar, the tree, a quick scan
through its dialogs, and a VHD's page, all read back through AT-SPI."""
import sys
import time

sys.path.insert(0, __import__("os").path.dirname(__file__))
from atspi_driver import app, click, find, rows, walk  # noqa: E402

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
expect(message.name == "Scan Hard Drive Successfull: 1 Xen Storage Repositories found", message.name)
click(find(root, role="push button", name="OK"))
vhd = find(root, role="table cell", start="VHD 001 (Differencing")
click(vhd)
page = find(root, role="frame", name="Drive00/SR00/VHD001")
texts = rows(page)
expect("Type: Differencing (0x04)" in texts, "the VHD page's Type row")
expect("Parent: VHD 000" in texts, "the VHD page's Parent row")

print(f"{len(failures)} failed" if failures else "desktop program read back through AT-SPI: all checks passed")
sys.exit(1 if failures else 0)
