#!/usr/bin/python3
"""Reads the running desktop program through the accessibility bus (AT-SPI), as a
screen reader does, and drives it: helpers for the end-to-end test and the
screenshot script."""
import re
import subprocess
import sys
import time

import pyatspi


def app(name="corvanta", timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.name == name:
                return a
        time.sleep(0.2)
    raise SystemExit(f"no application {name!r} on the accessibility bus")


def walk(node, depth=0, limit=40):
    if node is None or depth > limit:
        return
    yield node, depth
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1, limit)


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def find(root, role=None, name=None, start=None, timeout=15, visible=False, end_with=None):
    end = time.time() + timeout
    while time.time() < end:
        for node, _ in walk(root):
            try:
                if role and node.getRoleName() != role:
                    continue
                if visible and not showing(node):
                    continue
                if name is not None and node.name != name:
                    continue
                if start is not None and not node.name.startswith(start):
                    continue
                if end_with is not None and not node.name.endswith(end_with):
                    continue
                return node
            except Exception:
                continue
        time.sleep(0.2)
    raise SystemExit(f"nothing with role {role!r} and name {name or start!r}")


def extents(node):
    """The node's box on the screen (x, y, width, height)."""
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def click_at(node, dx=None, button=1):
    """A real click with the X server's pointer on the node: at its centre, or `dx`
    pixels from its left edge (negative: from its right edge), half-way down."""
    ext = extents(node)
    x = ext.x + ext.width // 2 if dx is None else ext.x + dx if dx >= 0 else ext.x + ext.width + dx
    subprocess.run(["xdotool", "mousemove", str(x), str(ext.y + ext.height // 2), "click", str(button)], check=True)


def right_click(node):
    click_at(node, button=3)
    time.sleep(0.4)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "5", text], check=True)
    time.sleep(0.2)


def choose_folder(root, folder):
    """Answers a folder chooser ("... into — Please choose a folder.") by typing the folder."""
    chooser = find(root, role="dialog", end_with="Please choose a folder.")
    time.sleep(0.5)
    key("ctrl+a")
    type_text(folder)
    key("Return")
    return chooser


def export_states(root):
    """The state line of every row of the Exports pane, in order."""
    pane = find(root, name="Exports list")
    return [n.name for n, _ in walk(pane) if n.getRoleName() == "label"
            and (n.name in ("finished", "running") or n.name.startswith(("finished,", "Failed:", "running (")))]


def wait_exports_finished(root, count, timeout=60):
    """The Exports pane's state lines once `count` exports have ended."""
    end = time.time() + timeout
    while time.time() < end:
        done = [s for s in export_states(root) if not s.startswith("running")]
        if len(done) >= count:
            return done
        time.sleep(0.3)
    raise SystemExit("the exports did not finish")


def click(node):
    """A real click at the centre of the node, as a person clicks (an action call
    would wait for the modal dialogs it opens)."""
    click_at(node)
    time.sleep(0.3)


def quick_scan(root, drive):
    """Selects the drive whose tree label starts with `drive` ("Hard Drive 03"), quick
    scans it (its options dialog, when it has partitions, taken as it is) and closes
    the message the scan ends with."""
    click(find(root, role="table cell", start=drive))
    find(root, role="frame", name=drive)
    click(find(root, role="menu item", name="Hard Drive"))
    click(find(root, role="menu item", name="Quick Scan"))
    done = None
    for _ in range(600):
        options = [n for n, _ in walk(root) if n.getRoleName() == "dialog" and n.name == "Dialog"]
        if options:
            click(find(options[0], role="push button", name="OK"))
        done = [n for n, _ in walk(root) if n.getRoleName() == "label" and (n.name or "").startswith("Scan Hard Drive Successfull")]
        if done:
            break
        time.sleep(0.1)
    if not done:
        sys.exit("the quick scan of %s did not end" % drive)
    click(find(root, role="push button", name="OK"))


def screenshots_into(folder):
    """shot(name): the whole screen into FOLDER/name.png."""
    import os
    os.makedirs(folder, exist_ok=True)

    def shot(name):
        path = os.path.join(folder, name + ".png")
        subprocess.run(["import", "-window", "root", path], check=True)
        print("wrote", path)
    return shot


def key(name):
    subprocess.run(["xdotool", "key", name], check=True)
    time.sleep(0.2)


def window(title, timeout=30):
    """Waits for a top-level window with this exact title (xdotool), for screenshots."""
    subprocess.run(["xdotool", "search", "--sync", "--name", "^" + re.escape(title) + "$"],
                   check=True, stdout=subprocess.DEVNULL, timeout=timeout)


def rows(root):
    """The texts of a property grid's cells: "Caption: value" for each row."""
    return [n.name for n, _ in walk(root) if n.getRoleName() == "table cell" and n.name]


if __name__ == "__main__":
    # Prints what a screen reader finds: menus, tree nodes, window titles, grid rows.
    root = app()
    for node, depth in walk(root):
        try:
            print("  " * depth + f"{node.getRoleName()}: {node.name}")
        except Exception:
            pass
