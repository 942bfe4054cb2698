#!/usr/bin/python3
"""Driven through the real window: Quick Scan of the session's drive, then the time
from the scan's start to the filled, drawn tree (the program's own CORVANTA_TIMING
line), and the program's peak memory. Prints: seconds items peak_kib."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "gui"))
from atspi_driver import app, click, find  # noqa: E402

root = app()
click(find(root, role="table cell", start="Hard Drive 00"))
click(find(root, role="menu item", name="Hard Drive"))
click(find(root, role="menu item", name="Quick Scan"))
find(root, role="label", start="Scan Hard Drive Successfull", timeout=120)
log = os.environ["CORVANTA_SESSION_LOG"]
timing = None
for _ in range(50):
    m = re.search(r"scan to filled tree: ([0-9.]+) s, (\d+) items", open(log, errors="replace").read())
    if m:
        timing = m
        break
    time.sleep(0.1)
if not timing:
    raise SystemExit("no timing line in the program's log")
# The program is the session's last process, or its child (the shell's exec).
pid = os.environ["CORVANTA_SESSION_PID"]
status = open(f"/proc/{pid}/status").read()
peak = re.search(r"VmHWM:\s+(\d+) kB", status).group(1)
print(timing.group(1), timing.group(2), peak)
