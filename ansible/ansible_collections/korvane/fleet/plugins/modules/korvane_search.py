#!/usr/bin/python
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: korvane_search
short_description: List the encoder boxes that answer a search from the site host
description:
  - Runs C(korvanectl search --json) on the managed host (a site host on the devices' segment,
    or one that reaches their relays) and returns every device that answered as data.
  - It only listens to what the devices answer; it never changes a device, so check mode runs
    the same search.
version_added: "2.2.2"
author: korvane developers (@korvane)
extends_documentation_fragment:
  - korvane.fleet.korvanectl
options:
  wait:
    description:
      - Seconds the search collects answers, plain decimal from 0 to 3600.
    type: str
    default: "3"
  count:
    description:
      - End the search as soon as this many devices are listed; fewer within I(wait) fails the
        task (the devices found are returned all the same).
    type: int
  interfaces:
    description:
      - Send out of these interfaces only (C(--interface)); default every up IPv4 broadcast
        interface.
    type: list
    elements: str
    default: []
  via:
    description:
      - Relays on the site to search through, C(HOST[:PORT]) (C(--via)); each device found
        through one has its C(via) key.
    type: list
    elements: str
    default: []
  no_local:
    description:
      - Search through the I(via) relays only, without the local broadcast.
    type: bool
    default: false
notes:
  - Supports check mode (the same search is run).
seealso:
  - module: korvane.fleet.korvane_apply
"""

EXAMPLES = r"""
- name: List the site's devices
  korvane.fleet.korvane_search:
    wait: "3"
  register: found

- name: Through the relays of two segments, expecting 40 devices
  korvane.fleet.korvane_search:
    via: [10.20.1.5, 10.20.2.5]
    no_local: true
    count: 40
    wait: "10"
"""

RETURN = r"""
devices:
  description: Each device that answered, in order of arrival (the objects of C(search --json)).
  returned: always
  type: list
  elements: dict
  sample:
    - {mac: 0288ab000001, ip: 10.88.1.1, mask: 255.255.128.0, gateway: 10.88.0.101,
       dns: 10.88.53.2, elapsed_ms: 3}
warnings_seen:
  description: korvanectl's own warnings (addresses answered by several devices, relays that did
    not answer).
  returned: always
  type: list
  elements: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.korvane.fleet.plugins.module_utils.korvanectl import (
    PROGRAM_ARGUMENT_SPEC, ROUTE_ARGUMENT_SPEC, failure_text, find_korvanectl, option,
    route_arguments, run_json, stderr_lines)


def main():
    argument_spec = dict(wait=dict(type="str", default="3"), count=dict(type="int"))
    argument_spec.update(ROUTE_ARGUMENT_SPEC)
    argument_spec.update(PROGRAM_ARGUMENT_SPEC)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    program = find_korvanectl(module)
    args = [program, "search", "--json", option("--wait", module.params["wait"])]
    if module.params["count"] is not None:
        args.append(option("--count", module.params["count"]))
    args += route_arguments(module.params)
    rc, devices, out, err = run_json(module, args)
    said = stderr_lines(err)
    if not isinstance(devices, list):
        module.fail_json(msg=failure_text(args, rc, err) if rc != 0 else
                         "korvanectl search printed no JSON list: %r" % out[:200],
                         rc=rc, stderr_lines=said, devices=[], changed=False)
    if rc != 0:  # 3: fewer than count answered; the ones that did are returned
        module.fail_json(msg=failure_text(args, rc, err), rc=rc, devices=devices,
                         warnings_seen=said, changed=False)
    module.exit_json(changed=False, devices=devices, warnings_seen=said)


if __name__ == "__main__":
    main()
