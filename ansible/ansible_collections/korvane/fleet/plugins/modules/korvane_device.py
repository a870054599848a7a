#!/usr/bin/python
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: korvane_device
short_description: Lay out an encoder box's files for its responder and report what it would use
description:
  - On a device host, I(state=present) runs C(korvanectl device init) for I(interface) (files
    that already hold what it writes are kept, so a second run changes nothing), then
    C(korvanectl device show --json), and fails when the responder would not answer.
  - I(state=show) only reports (C(device show --json)) and never changes anything.
  - Check mode writes the layout into a temporary folder on the host instead, compares it with
    the files below I(root) and reports each file that would be written or replaced; nothing
    below I(root) changes.
version_added: "2.2.2"
author: korvane developers (@korvane)
extends_documentation_fragment:
  - korvane.fleet.korvanectl
options:
  state:
    description: C(present) lays the files out; C(show) only reports.
    type: str
    choices: [present, show]
    default: present
  interface:
    description: The interface the device serves (C(--interface)); required with I(state=present).
    type: str
  root:
    description:
      - The folder of the device's files (C(--root)); default the host's C(KORVANE_ROOT), else
        C(/var/lib/korvane), where the package's responder service looks.
    type: path
  force:
    description:
      - Replace files that exist and hold something else (C(--force)); without it such a file
        fails the task and nothing is written. C(registry.ini) keeps its other keys.
    type: bool
    default: false
notes:
  - Supports check mode. With I(force), C(registry.ini) is reported as replaced whenever it
    differs, although init would keep its other keys.
"""

EXAMPLES = r"""
- name: Lay out the box's files for eth0
  korvane.fleet.korvane_device:
    interface: eth0
  become: true

- name: What the responder would use
  korvane.fleet.korvane_device:
    state: show
  register: shown
"""

RETURN = r"""
files:
  description: Each file of the layout and what init did or, in check mode, would do to it
    (C(written), C(kept), C(replaced), C(refused)).
  returned: with state present
  type: dict
  sample: {/var/lib/korvane/registry.ini: written}
device:
  description: C(korvanectl device show --json) of the layout (in check mode, of the layout as it
    would be written).
  returned: when korvanectl showed it
  type: dict
"""

import filecmp
import os
import shutil
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.korvane.fleet.plugins.module_utils.korvanectl import (
    PROGRAM_ARGUMENT_SPEC, failure_text, find_korvanectl, option, run_json)

DEFAULT_ROOT = "/var/lib/korvane"


def init_paths(out, verb):
    """The paths of init's lines that start with VERB ('wrote' or 'kept')."""
    paths = []
    for line in out.splitlines():
        if line.startswith(verb + " "):
            path = line[len(verb) + 1:]
            paths.append(path.split(" (already")[0])
    return paths


def show(module, program, root):
    args = [program, "device", "show", option("--root", root), "--json"]
    rc, shown, out, err = run_json(module, args)
    if not isinstance(shown, dict):
        module.fail_json(msg=failure_text(args, rc, err), rc=rc)
    return shown


def answers_or_fail(module, shown, files, changed):
    if not shown.get("answers"):
        module.fail_json(msg="the responder would not answer: %s"
                         % "; ".join(shown.get("problems") or ["no reason given"]),
                         device=shown, files=files, changed=changed)


def would_write(module, program, root, interface, force):
    """What init would do below ROOT: the layout written into a temporary folder, compared."""
    scratch = tempfile.mkdtemp(prefix="korvane-device-", dir=module.tmpdir)
    try:
        args = [program, "device", "init", option("--interface", interface),
                option("--root", scratch)]
        rc, out, err = module.run_command(args)
        if rc != 0:
            module.fail_json(msg=failure_text(args, rc, err), rc=rc)
        files = {}
        for written in init_paths(out, "wrote"):
            relative = os.path.relpath(written, scratch)
            target = os.path.join(root, relative)
            if not os.path.lexists(target):
                files[target] = "written"
            elif os.path.isfile(target) and not os.path.islink(target) and \
                    filecmp.cmp(written, target, shallow=False):
                files[target] = "kept"
            else:
                files[target] = "replaced" if force and os.path.isfile(target) else "refused"
        shown = show(module, program, scratch)
        return files, shown
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    argument_spec = dict(
        state=dict(type="str", choices=["present", "show"], default="present"),
        interface=dict(type="str"),
        root=dict(type="path"),
        force=dict(type="bool", default=False),
    )
    argument_spec.update(PROGRAM_ARGUMENT_SPEC)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True,
                           required_if=[("state", "present", ("interface",))])
    params = module.params
    program = find_korvanectl(module)
    root = params["root"] or os.environ.get("KORVANE_ROOT") or DEFAULT_ROOT

    if params["state"] == "show":
        module.exit_json(changed=False, device=show(module, program, root))

    if module.check_mode:
        files, shown = would_write(module, program, root, params["interface"], params["force"])
        refused = sorted(path for path, done in files.items() if done == "refused")
        changed = any(done in ("written", "replaced") for done in files.values())
        if refused:
            module.fail_json(msg="init would refuse to replace %s (force replaces them); nothing "
                             "would be written" % ", ".join(refused), files=files, changed=False)
        answers_or_fail(module, shown, files, changed)
        module.exit_json(changed=changed, files=files, device=shown)

    args = [program, "device", "init", option("--interface", params["interface"]),
            option("--root", root)]
    if params["force"]:
        args.append("--force")
    rc, out, err = module.run_command(args)
    if rc != 0:
        module.fail_json(msg=failure_text(args, rc, err), rc=rc, changed=False)
    files = dict((path, "written") for path in init_paths(out, "wrote"))
    files.update((path, "kept") for path in init_paths(out, "kept"))
    changed = any(done == "written" for done in files.values())
    shown = show(module, program, root)
    answers_or_fail(module, shown, files, changed)
    module.exit_json(changed=changed, files=files, device=shown)


if __name__ == "__main__":
    main()
