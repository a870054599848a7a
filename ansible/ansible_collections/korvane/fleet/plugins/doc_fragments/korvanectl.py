# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    # Every module runs the same program, found and version-checked by module_utils/korvanectl.
    DOCUMENTATION = r"""
options:
  korvanectl:
    description:
      - The korvanectl to run, a name looked up on the host's PATH or a path.
      - The task fails, naming the version needed, when it is missing or older than 2.2.2.
    type: path
    default: korvanectl
"""
