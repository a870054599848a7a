# SPDX-License-Identifier: MIT
# What a screen reader reads of the running window over AT-SPI: the controls' roles and names,
# Search pressed through its action, row 1 picked through the list's table, and the IP field's
# text then the picked device's address. Prints each failure; exit 0 only when all held.
import sys
import time

import pyatspi


def find_app(name, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name and app.childCount > 0:
                return app
        time.sleep(0.2)
    return None


def wait(condition, seconds=10):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return False


def text_of(acc):
    text = acc.queryText()
    return text.getText(0, text.characterCount)


failures = []
checked = []


def check(held, what):
    checked.append(what)
    if not held:
        failures.append(what)
        print("FAILED: " + what)


app = find_app("korvane", 20)
if app is None:
    print("FAILED: no korvane on the accessibility bus")
    sys.exit(1)
dialog = app.getChildAtIndex(0)
check(dialog.getRoleName() == "dialog" and dialog.name == "Device Search Ver:2.2.2",
      "the dialog and its title: %s %r" % (dialog.getRoleName(), dialog.name))
controls = [dialog.getChildAtIndex(i) for i in range(dialog.childCount)]
seen = [(c.getRoleName(), c.name) for c in controls]
for expected in [("push button", "Search"), ("table", "Machine"), ("label", "MAC"),
                 ("text", "IP"), ("text", "Mask"), ("text", "Gateway"), ("text", "DNS"),
                 ("push button", "Change IP"),
                 ("label", "The device restarts after a change: about 5 min.")]:
    check(expected in seen, "%s %r among %s" % (expected[0], expected[1], seen))
by_name = {(c.getRoleName(), c.name): c for c in controls}
ip = by_name.get(("text", "IP"))
table = by_name.get(("table", "Machine"))
if ip is not None:
    parts = [ip.getChildAtIndex(i).name for i in range(ip.childCount)]
    check(parts == ["IP, part %d of 4" % n for n in range(1, 5)], "the IP field's parts: %s" % parts)
search = by_name.get(("push button", "Search"))
if search is not None and table is not None and ip is not None:
    search.queryAction().doAction(0)
    rows = table.queryTable()
    check(wait(lambda: rows.nRows == 2), "two rows listed after Search (%d)" % rows.nRows)
    if rows.nRows == 2:
        check(rows.getAccessibleAt(1, 0).name == "001a2b3c4d5f",
              "row 1's MAC: %r" % rows.getAccessibleAt(1, 0).name)
        check([rows.getColumnHeader(c).name for c in range(5)] ==
              ["MAC", "IP", "mask", "gateway", "dns"], "the headings")
        rows.addRowSelection(1)
        check(wait(lambda: text_of(ip) == "10.66.1.22"),
              "the IP field reads the picked row's address: %r" % text_of(ip))
print("%d of %d checks held" % (len(checked) - len(failures), len(checked)))
sys.exit(1 if failures else 0)
