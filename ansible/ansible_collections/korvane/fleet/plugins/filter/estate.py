# SPDX-License-Identifier: MIT
# The estate's one report from the sites' own (what the estate playbook writes per site host).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import csv
import io

REPORT_COLUMNS = ("site", "mac", "old_ip", "old_mask", "old_gateway", "old_dns", "ip", "mask",
                  "gateway", "dns", "result", "reason", "via")
CHANGED_RESULTS = frozenset(["change", "verified", "verified (no notice)",
                             "applied-not-verified"])


def estate_report(site_reports, sites):
    """{'sites': one entry per site of SITES with its status, 'devices': every row of every
    site, with its site}. A site without a report was not reached."""
    by_site = dict((report["site"], report) for report in site_reports)
    summary, devices = [], []
    for site in sites:
        report = by_site.get(site)
        if report is None:
            summary.append(dict(site=site, status="unreachable",
                                msg="no report: unreachable, or its batch never ran"))
            continue
        rows = report.get("rows") or []
        if report.get("failed"):
            status = "failed"
        elif any(row.get("result") in CHANGED_RESULTS for row in rows):
            status = "changed"
        else:
            status = "ok"
        summary.append(dict(site=site, status=status, msg=report.get("msg") or "",
                            rows=len(rows)))
        for row in rows:
            entry = dict(site=site)
            entry.update(row)
            devices.append(entry)
    return dict(sites=summary, devices=devices)


def sheet_safe(value):
    """A cell a spreadsheet shows as text: one apostrophe more before what would start a formula
    (a device's texts are whatever it answered), as korvanectl's own CSV does."""
    text = "" if value is None else str(value)
    if text.lstrip("'")[:1] in ("=", "+", "-", "@", "\t", "\r"):
        return "'" + text
    return text


def estate_csv(report):
    """The devices of an estate_report as CSV, one line per device."""
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(REPORT_COLUMNS)
    for row in report["devices"]:
        writer.writerow([sheet_safe(row.get(key)) for key in REPORT_COLUMNS])
    return text.getvalue()


class FilterModule(object):

    def filters(self):
        return dict(estate_report=estate_report, estate_csv=estate_csv)
