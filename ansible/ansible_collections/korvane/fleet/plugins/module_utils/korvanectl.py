# SPDX-License-Identifier: MIT
# What every module of korvane.fleet shares: finding korvanectl on the managed host, checking
# that it is new enough, and running it with an argument list (never a shell).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import re

# The oldest korvanectl whose search, apply and device commands print what the modules read:
# search --json with the via key, apply --json and --dry-run --json, device show --json.
MIN_VERSION = (2, 2, 2)
MIN_VERSION_TEXT = ".".join(str(part) for part in MIN_VERSION)

# The options of korvanectl's manager commands that every module takes alike.
ROUTE_ARGUMENT_SPEC = dict(
    interfaces=dict(type="list", elements="str", default=[]),
    via=dict(type="list", elements="str", default=[]),
    no_local=dict(type="bool", default=False),
)

PROGRAM_ARGUMENT_SPEC = dict(
    korvanectl=dict(type="path", default="korvanectl"),
)


def find_korvanectl(module):
    """The korvanectl to run: the option's path, or the one on PATH; fails when it is missing
    or older than MIN_VERSION."""
    wanted = module.params["korvanectl"]
    if os.sep in wanted:
        if not (os.path.isfile(wanted) and os.access(wanted, os.X_OK)):
            module.fail_json(msg="korvanectl %s is not an executable file; korvane.fleet needs "
                             "korvanectl %s or later" % (wanted, MIN_VERSION_TEXT))
        program = wanted
    else:
        program = module.get_bin_path(wanted, required=False)
        if program is None:
            module.fail_json(msg="%s is not on this host's PATH; korvane.fleet needs korvanectl "
                             "%s or later (the korvane package, or the korvanectl option naming "
                             "its path)" % (wanted, MIN_VERSION_TEXT))
    rc, out, err = module.run_command([program, "--version"])
    version = parse_version(out)
    if rc != 0 or version is None:
        module.fail_json(msg="%s --version did not tell its version (exit code %d: %s); "
                         "korvane.fleet needs korvanectl %s or later"
                         % (program, rc, (err or out).strip(), MIN_VERSION_TEXT))
    if version < MIN_VERSION:
        module.fail_json(msg="korvanectl %s at %s is too old; korvane.fleet needs korvanectl %s "
                         "or later" % (".".join(str(p) for p in version), program,
                                       MIN_VERSION_TEXT))
    return program


def parse_version(text):
    """(major, minor, patch) from 'korvanectl 2.2.2', or None."""
    match = re.match(r"korvanectl (\d+)\.(\d+)\.(\d+)\b", (text or "").strip())
    if match is None:
        return None
    return tuple(int(part) for part in match.groups())


def option(name, value):
    """One option and its value as one argument, so that no value is ever taken for an option
    (an interface or a relay named "-x", say)."""
    return "%s=%s" % (name, value)


def route_arguments(params):
    """korvanectl's --interface, --via and --no-local for the module's route options."""
    args = [option("--interface", name) for name in params["interfaces"]]
    args += [option("--via", relay) for relay in params["via"]]
    if params["no_local"]:
        args.append("--no-local")
    return args


def stderr_lines(err):
    """korvanectl's messages, one per line, without the progress line's carriage returns."""
    return [line.split("\r")[-1] for line in (err or "").splitlines() if line.strip()]


def run_json(module, args, data=None):
    """Runs korvanectl with ARGS; returns (rc, parsed JSON or None, stdout, stderr)."""
    rc, out, err = module.run_command(args, data=data, binary_data=data is not None)
    try:
        parsed = json.loads(out) if out.strip() else None
    except ValueError:
        parsed = None
    return rc, parsed, out, err


def failure_text(args, rc, err):
    """What korvanectl said when it failed, for a module's msg: its own messages, which begin
    with "korvanectl:" (a plan's lines on stderr do not)."""
    lines = [line for line in stderr_lines(err) if line.startswith("korvanectl:")]
    command = " ".join(args[1:3] if args[1:2] == ["device"] else args[1:2])
    return "korvanectl %s exited with code %d: %s" % (
        command, rc, " ".join(lines) if lines else "no message")
