#!/usr/bin/python
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: korvane_apply
short_description: Change a site's encoder boxes to a plan's settings and verify each
description:
  - Runs C(korvanectl apply --json) on the managed host (the site host), which searches, checks
    the plan against what answered, then sends one address change per device that differs and
    searches until each answers with its new settings.
  - The plan is given inline (I(rows)), as a file on the controller (I(plan), copied to the task
    by its action), as a file already on the site host (I(plan) with I(remote_src)), or as text
    (I(content)). It is the CSV of C(korvanectl search --csv) or the JSON of C(search --json).
  - If any row is refused, nothing is sent and the task fails with each refused row's reason.
  - The task is C(changed) when a device was changed, and fails when a row was refused, not
    found, not sent, or not verified in time; a second run of the same plan finds every row
    unchanged, sends nothing and is C(ok).
version_added: "2.2.2"
author: korvane developers (@korvane)
extends_documentation_fragment:
  - korvane.fleet.korvanectl
options:
  rows:
    description:
      - The plan inline, one dictionary per device with the texts C(mac), C(ip), C(mask),
        C(gateway) and C(dns) (an empty C(gateway) means 0.0.0.0, an empty C(dns) keeps the
        device's servers). Other keys are left out. Quote a MAC or an address in YAML so that it
        stays a text.
    type: list
    elements: dict
  plan:
    description:
      - A plan file on the controller (looked up as Ansible looks up C(files/)), or with
        I(remote_src) a path on the site host.
    type: str
  remote_src:
    description:
      - I(plan) is a path on the site host, not on the controller.
    type: bool
    default: false
  content:
    description:
      - The plan's text, CSV or JSON. With I(plan) on the controller the action reads the file
        into this option itself.
    type: str
  search_wait:
    description: Seconds the first search collects answers (C(--search-wait)).
    type: str
    default: "3"
  wait:
    description:
      - Seconds each device has, from its request, to be verified (C(--wait)); room for its
        address steps, its reboot and the same steps at its start.
    type: str
    default: "600"
  parallel:
    description: Changes in flight at most (C(--parallel)); default all at once.
    type: int
  retry:
    description:
      - Times more a device that neither sent its notice nor answered with its new settings
        within I(wait) is searched for, and sent the change again when it answers with other
        settings (C(--retry)).
    type: int
    default: 0
  interfaces:
    description: Send out of these interfaces only (C(--interface)).
    type: list
    elements: str
    default: []
  via:
    description:
      - Relays on the site, C(HOST[:PORT]) (C(--via)); each device is changed the way it
        answered, and its row names the relay.
    type: list
    elements: str
    default: []
  no_local:
    description: Only through the I(via) relays, without the local broadcast.
    type: bool
    default: false
notes:
  - Check mode runs C(korvanectl apply --dry-run), the search and the plan's check with nothing
    sent; C(changed) then says that a device would be changed.
  - The plan is handed to korvanectl on its standard input; nothing of it is written on the
    site host.
seealso:
  - module: korvane.fleet.korvane_search
"""

EXAMPLES = r"""
- name: The site's plan from the controller's files/
  korvane.fleet.korvane_apply:
    plan: "plans/{{ inventory_hostname }}.csv"
    parallel: 20
  register: applied

- name: Two devices inline, through the site's relay
  korvane.fleet.korvane_apply:
    rows:
      - {mac: "0288ab000001", ip: "10.88.40.1/16", mask: "", gateway: "10.88.0.1", dns: ""}
      - {mac: "0288ab000002", ip: "10.88.40.2/16", mask: "", gateway: "10.88.0.1", dns: ""}
    via: [10.88.0.5]
"""

RETURN = r"""
rows:
  description:
    - One entry per row of the plan, as C(korvanectl apply --json) reports it; C(via) is null
      for a device reached by the local broadcast.
    - C(result) is one of C(unchanged), C(change) (check mode), C(verified),
      C(verified (no notice)), C(applied-not-verified), C(no-notice), C(not-found), C(refused),
      C(not-sent).
  returned: when korvanectl read the plan
  type: list
  elements: dict
  sample:
    - {line: 2, mac: 0288ab000001, old_ip: 10.88.1.1, old_mask: 255.255.128.0,
       old_gateway: 10.88.0.101, old_dns: 10.88.53.2, ip: 10.88.40.1, mask: 255.255.0.0,
       gateway: 10.88.0.1, dns: 10.88.53.2, result: verified, reason: "", elapsed_ms: 27511,
       via: null}
summary:
  description: How many rows ended with each result.
  returned: when korvanectl read the plan
  type: dict
  sample: {verified: 9, unchanged: 1}
"""

import json

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.korvane.fleet.plugins.module_utils.korvanectl import (
    PROGRAM_ARGUMENT_SPEC, ROUTE_ARGUMENT_SPEC, failure_text, find_korvanectl, option,
    route_arguments, run_json)

PLAN_KEYS = ("mac", "ip", "mask", "gateway", "dns")
# Results of a row whose device took its new settings.
CHANGED_RESULTS = frozenset(["verified", "verified (no notice)", "applied-not-verified"])
FAILED_RESULTS = frozenset(["refused", "not-found", "applied-not-verified", "no-notice",
                            "not-sent"])


def plan_rows_json(module, rows):
    """The inline rows as the JSON plan korvanectl reads; a value that YAML turned into a number
    (a MAC of digits loses its leading zeros) fails the task rather than being sent changed."""
    plan = []
    for index, row in enumerate(rows):
        entry = {}
        for key in PLAN_KEYS:
            value = row.get(key)
            if value is None:
                value = ""
            if not isinstance(value, str):
                module.fail_json(msg="rows[%d].%s is %r, not a text: quote it in YAML; nothing "
                                 "was sent" % (index, key, value))
            entry[key] = value
        plan.append(entry)
    return json.dumps(plan)


def row_text(row):
    said = "line %s %s %s" % (row.get("line"), row.get("mac"), row.get("result"))
    return said + (": " + row["reason"] if row.get("reason") else "")


def main():
    argument_spec = dict(
        rows=dict(type="list", elements="dict"),
        plan=dict(type="str"),
        remote_src=dict(type="bool", default=False),
        content=dict(type="str"),
        search_wait=dict(type="str", default="3"),
        wait=dict(type="str", default="600"),
        parallel=dict(type="int"),
        retry=dict(type="int", default=0),
    )
    argument_spec.update(ROUTE_ARGUMENT_SPEC)
    argument_spec.update(PROGRAM_ARGUMENT_SPEC)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True,
                           mutually_exclusive=[("rows", "plan"), ("rows", "content")],
                           required_one_of=[("rows", "plan", "content")])
    params = module.params
    program = find_korvanectl(module)

    data = None
    if params["rows"] is not None:
        source, data, label = "-", plan_rows_json(module, params["rows"]), "rows"
    elif params["content"] is not None:
        source, data, label = "-", params["content"], params["plan"] or "content"
    elif params["remote_src"]:
        label = params["plan"]
        # "-" would read this module's standard input, and "-x" would be an option.
        source = label if not label.startswith("-") else "./" + label
    else:
        module.fail_json(msg="plan %s was not read on the controller (run the module through its "
                         "action, or set remote_src for a path on the site host)" % params["plan"])

    if data == "":
        module.fail_json(msg="plan %s is empty; nothing was sent" % label)

    args = [program, "apply", source, "--json", option("--search-wait", params["search_wait"]),
            option("--wait", params["wait"]), option("--retry", params["retry"])]
    if params["parallel"] is not None:
        args.append(option("--parallel", params["parallel"]))
    args += route_arguments(params)
    if module.check_mode:
        args.append("--dry-run")

    rc, rows, out, err = run_json(module, args, data=data)
    if not isinstance(rows, list):
        module.fail_json(msg="plan %s: %s" % (label, failure_text(args, rc, err)), rc=rc,
                         changed=False)
    summary = {}
    for row in rows:
        row.setdefault("via", None)
        summary[row.get("result")] = summary.get(row.get("result"), 0) + 1
    changed_results = frozenset(["change"]) if module.check_mode else CHANGED_RESULTS
    changed = any(row.get("result") in changed_results for row in rows)
    failed = [row for row in rows if row.get("result") in FAILED_RESULTS]
    if failed:
        module.fail_json(msg="plan %s: %d of %d rows failed: %s" % (
            label, len(failed), len(rows), "; ".join(row_text(row) for row in failed)),
            rc=rc, rows=rows, summary=summary, changed=changed)
    if rc != 0:
        module.fail_json(msg="plan %s: %s" % (label, failure_text(args, rc, err)), rc=rc,
                         rows=rows, summary=summary, changed=changed)
    module.exit_json(changed=changed, rows=rows, summary=summary)


if __name__ == "__main__":
    main()
