# SPDX-License-Identifier: MIT
# korvane_apply's plan file lives on the controller: read it here and hand its text to the
# module, so nothing of it is copied to a file on the site host.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible.errors import AnsibleError
from ansible.module_utils.common.text.converters import to_text
from ansible.module_utils.parsing.convert_bool import boolean
from ansible.plugins.action import ActionBase

# korvanectl refuses larger plans as well; refuse them before they travel.
MOST_PLAN_BYTES = 32 * 1024 * 1024


class ActionModule(ActionBase):

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        args = self._task.args.copy()
        plan = args.get("plan")
        if plan is not None and args.get("content") is None and \
                not boolean(args.get("remote_src", False), strict=False):
            try:
                source = self._find_needle("files", plan)
                with open(source, "rb") as stream:
                    data = stream.read(MOST_PLAN_BYTES + 1)
            except (AnsibleError, OSError) as error:
                result.update(failed=True, msg="plan %s: %s; nothing was sent"
                              % (plan, to_text(error)))
                return result
            if len(data) > MOST_PLAN_BYTES:
                result.update(failed=True, msg="plan %s: larger than 32 MiB; nothing was sent"
                              % plan)
                return result
            try:
                args["content"] = data.decode("utf-8")
            except UnicodeDecodeError as error:
                result.update(failed=True, msg="plan %s: not UTF-8 text (byte %d); nothing was "
                              "sent" % (plan, error.start))
                return result
        result.update(self._execute_module(module_args=args, task_vars=task_vars))
        return result
