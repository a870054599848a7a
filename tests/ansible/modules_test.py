# SPDX-License-Identifier: MIT
# korvane.fleet's modules run as Ansible runs them (the module file with its arguments file),
# against a fake korvanectl whose answers each case sets; the estate report's filters directly.
import importlib.util
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
COLLECTIONS = os.path.join(SOURCE, "ansible")
COLLECTION = os.path.join(COLLECTIONS, "ansible_collections", "korvane", "fleet")
FAKE = os.path.join(HERE, "fake_korvanectl")
VERSION = {"out": "korvanectl 2.2.2\n"}

if importlib.util.find_spec("ansible") is None:
    print("skipped: ansible-core is not installed (scripts/deps ansible)")
    sys.exit(77)

sys.dont_write_bytecode = True  # nothing of the test inside the collection's folder
sys.path.insert(0, COLLECTIONS)
from ansible_collections.korvane.fleet.plugins.filter.estate import (  # noqa: E402
    estate_csv, estate_report)


def row(mac, result, reason="", **more):
    entry = {"line": 2, "mac": mac, "old_ip": "10.61.0.11", "old_mask": "255.255.255.0",
             "old_gateway": "0.0.0.0", "old_dns": "", "ip": "10.61.0.111",
             "mask": "255.255.255.0", "gateway": "10.61.0.254", "dns": "", "result": result,
             "reason": reason, "elapsed_ms": None}
    entry.update(more)
    return entry


class ModuleCase(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korvane-fleet-test-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.log = os.path.join(self.dir, "calls")

    def run_module(self, name, params, answers, check_mode=False, env=None):
        """The module's JSON result and the korvanectl calls it made."""
        with open(os.path.join(self.dir, "answers"), "w") as script:
            json.dump(answers, script)
        params = dict(params)
        params.setdefault("korvanectl", FAKE)
        args = {"ANSIBLE_MODULE_ARGS": dict(params, _ansible_check_mode=check_mode,
                                            _ansible_tmpdir=self.dir)}
        with open(os.path.join(self.dir, "args"), "w") as stream:
            json.dump(args, stream)
        environ = dict(os.environ, PYTHONPATH=COLLECTIONS, FAKE_KORVANECTL_LOG=self.log,
                       FAKE_KORVANECTL_SCRIPT=os.path.join(self.dir, "answers"))
        environ.update(env or {})
        module = os.path.join(COLLECTION, "plugins", "modules", name + ".py")
        done = subprocess.run(["/usr/bin/python3", module, os.path.join(self.dir, "args")],
                              capture_output=True, text=True, env=environ, timeout=60)
        result = json.loads(done.stdout)
        calls = []
        if os.path.exists(self.log):
            with open(self.log) as log:
                calls = [json.loads(line) for line in log]
        return result, [call for call in calls if call["args"] != ["--version"]]


class KorvanectlFound(ModuleCase):

    def test_missing_old_or_silent_korvanectl_fails_with_the_version_needed(self):
        cases = [
            ("not on PATH", {"korvanectl": "korvanectl-absent"}, VERSION, "not on this host's PATH"),
            ("no such path", {"korvanectl": "/nonexistent/korvanectl"}, VERSION,
             "not an executable file"),
            ("too old", {}, {"--version": {"out": "korvanectl 2.2.1\n"}}, "2.2.1 at"),
            ("older major", {}, {"--version": {"out": "korvanectl 1.9.9\n"}}, "is too old"),
            ("no version", {}, {"--version": {"out": "usage\n", "rc": 2}}, "did not tell"),
        ]
        for what, params, answers, said in cases:
            with self.subTest(what):
                result, calls = self.run_module("korvane_search", params, answers)
                self.assertTrue(result.get("failed"), result)
                self.assertIn(said, result["msg"])
                self.assertIn("needs korvanectl 2.2.2 or later", result["msg"])
                self.assertEqual(calls, [], "nothing but --version may run")

    def test_a_newer_korvanectl_and_one_on_path_are_taken(self):
        bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(bin_dir)
        os.symlink(FAKE, os.path.join(bin_dir, "korvanectl"))
        answers = {"--version": {"out": "korvanectl 2.10.0\n"}, "search": {"out": "[]\n"}}
        result, calls = self.run_module("korvane_search", {"korvanectl": "korvanectl"}, answers,
                                        env={"PATH": bin_dir + ":/usr/bin:/bin"})
        self.assertFalse(result.get("failed"), result)
        self.assertEqual(len(calls), 1)


class Search(ModuleCase):

    DEVICES = [{"mac": "026100000001", "ip": "10.61.0.11", "mask": "255.255.255.0",
                "gateway": "0.0.0.0", "dns": "", "elapsed_ms": 2}]

    def test_devices_come_back_as_data_and_check_mode_runs_the_same_search(self):
        answers = {"--version": VERSION, "search": {"out": json.dumps(self.DEVICES) + "\n",
                                                    "err": "korvanectl: a warning\n"}}
        params = {"wait": "1.5", "count": 1, "interfaces": ["eth0"], "via": ["10.61.0.5"],
                  "no_local": True}
        for check_mode in (False, True):
            with self.subTest(check_mode=check_mode):
                os.path.exists(self.log) and os.remove(self.log)
                result, calls = self.run_module("korvane_search", params, answers, check_mode)
                self.assertFalse(result.get("failed"), result)
                self.assertFalse(result["changed"])
                self.assertEqual(result["devices"], self.DEVICES)
                self.assertEqual(result["warnings_seen"], ["korvanectl: a warning"])
                self.assertEqual(calls[0]["args"], [
                    "search", "--json", "--wait=1.5", "--count=1", "--interface=eth0",
                    "--via=10.61.0.5", "--no-local"])

    def test_fewer_than_count_or_no_json_fails(self):
        cases = [
            ("fewer than count", {"out": json.dumps(self.DEVICES) + "\n", "rc": 3,
                                  "err": "korvanectl: 1 of 2 devices answered within 3 s\n"},
             "1 of 2 devices answered", self.DEVICES),
            ("not JSON", {"out": "MAC IP\n"}, "printed no JSON list", []),
            ("no port", {"rc": 1, "err": "korvanectl: cannot bind\n"}, "cannot bind", []),
        ]
        for what, answer, said, devices in cases:
            with self.subTest(what):
                result, _ = self.run_module("korvane_search", {"count": 2},
                                            {"--version": VERSION, "search": answer})
                self.assertTrue(result.get("failed"), result)
                self.assertIn(said, result["msg"])
                self.assertEqual(result["devices"], devices)


class Apply(ModuleCase):

    def apply(self, report, rc=0, params=None, check_mode=False, err=""):
        params = params or {"content": "MAC,IP,mask,gateway,dns\n"}
        answers = {"--version": VERSION,
                   "apply": {"out": json.dumps(report) + "\n", "rc": rc, "err": err}}
        return self.run_module("korvane_apply", params, answers, check_mode)

    def test_results_decide_changed_and_failed(self):
        cases = [
            # what, rows, rc, check mode, changed, failed
            ("check mode, a change", [row("a", "change"), row("b", "unchanged")], 0, True,
             True, False),
            ("check mode, nothing to do", [row("a", "unchanged")], 0, True, False, False),
            ("verified", [row("a", "verified"), row("b", "verified (no notice)")], 0, False,
             True, False),
            ("verified without its notice", [row("a", "verified (no notice)")], 0, False, True,
             False),
            ("a second run", [row("a", "unchanged"), row("b", "unchanged")], 0, False, False,
             False),
            ("refused", [row("a", "refused", "the same new IP as line 3"),
                         row("b", "refused", "the same new IP as line 2")], 1, False, False,
             True),
            ("refused in check mode", [row("a", "refused", "x")], 1, True, False, True),
            ("not found", [row("a", "verified"), row("b", "not-found")], 1, False, True, True),
            ("not found in check mode", [row("b", "not-found")], 0, True, False, True),
            ("not verified", [row("a", "applied-not-verified")], 3, False, True, True),
            ("no notice", [row("a", "no-notice")], 3, False, False, True),
            ("not sent", [row("a", "not-sent", "request not sent")], 1, False, False, True),
            ("exit code without a failed row", [row("a", "verified")], 1, False, True, True),
        ]
        for what, rows, rc, check_mode, changed, failed in cases:
            with self.subTest(what):
                result, calls = self.apply(rows, rc, check_mode=check_mode)
                self.assertEqual(result["changed"], changed, result)
                self.assertEqual(bool(result.get("failed")), failed, result)
                self.assertEqual([r["mac"] for r in result["rows"]], [r["mac"] for r in rows])
                self.assertTrue(all("via" in r for r in result["rows"]))
                self.assertEqual("--dry-run" in calls[-1]["args"], check_mode)

    def test_the_message_names_every_failed_row_and_its_reason(self):
        rows = [row("a", "unchanged"), row("b", "refused", "the same new IP as line 4", line=3)]
        result, _ = self.apply(rows, 1)
        self.assertIn("1 of 2 rows failed", result["msg"])
        self.assertIn("line 3 b refused: the same new IP as line 4", result["msg"])
        self.assertEqual(result["summary"], {"unchanged": 1, "refused": 1})

    def test_options_become_korvanectl_arguments(self):
        params = {"plan": "/srv/plan.csv", "remote_src": True, "search_wait": "5", "wait": "300",
                  "parallel": 4, "retry": 2, "via": ["10.1.0.5:5002"], "interfaces": ["-eth1"]}
        _, calls = self.apply([row("a", "unchanged")], params=params)
        self.assertEqual(calls[0]["args"], [
            "apply", "/srv/plan.csv", "--json", "--search-wait=5", "--wait=300", "--retry=2",
            "--parallel=4", "--interface=-eth1", "--via=10.1.0.5:5002"])
        self.assertEqual(calls[0]["stdin"], "")

    def test_a_site_host_plan_named_like_an_option_or_stdin_stays_a_file(self):
        for name, given in (("-", "./-"), ("--dry-run", "./--dry-run"), ("p.csv", "p.csv")):
            with self.subTest(name):
                os.path.exists(self.log) and os.remove(self.log)
                _, calls = self.apply([row("a", "unchanged")],
                                      params={"plan": name, "remote_src": True})
                self.assertEqual(calls[0]["args"][1], given)

    def test_an_empty_plan_text_is_refused_before_korvanectl_runs(self):
        result, calls = self.apply([], params={"content": "", "plan": "site1.csv"})
        self.assertTrue(result.get("failed"))
        self.assertIn("plan site1.csv is empty", result["msg"])
        self.assertEqual(calls, [])

    def test_inline_rows_and_content_go_to_standard_input(self):
        rows = [{"mac": "0288ab000001", "ip": "10.1.0.9/24", "mask": None, "gateway": "",
                 "dns": "10.1.0.53", "elapsed_ms": 5}]
        _, calls = self.apply([row("a", "unchanged")], params={"rows": rows})
        self.assertEqual(calls[0]["args"][1], "-")
        self.assertEqual(json.loads(calls[0]["stdin"]), [
            {"mac": "0288ab000001", "ip": "10.1.0.9/24", "mask": "", "gateway": "",
             "dns": "10.1.0.53"}])
        _, calls = self.apply([row("a", "unchanged")], params={"content": "MAC,IP\r\nx,y\r\n"})
        self.assertEqual(calls[-1]["stdin"], "MAC,IP\r\nx,y\r\n")

    def test_a_row_value_that_yaml_made_a_number_is_refused_before_korvanectl_runs(self):
        result, calls = self.apply([], params={"rows": [{"mac": 288000001, "ip": "10.1.0.9"}]})
        self.assertTrue(result.get("failed"))
        self.assertIn("rows[0].mac is 288000001, not a text", result["msg"])
        self.assertEqual(calls, [])

    def test_a_plan_korvanectl_cannot_read_fails_with_its_message(self):
        err = ("korvanectl: apply: -: line 8: a number out of range: '1e999'; nothing was "
               "sent\n")
        answers = {"--version": VERSION, "apply": {"rc": 1, "err": err}}
        result, _ = self.run_module("korvane_apply", {"content": "[", "plan": "site1.json"},
                                    answers)
        self.assertTrue(result.get("failed"))
        self.assertIn("plan site1.json: korvanectl apply exited with code 1", result["msg"])
        self.assertIn("line 8: a number out of range", result["msg"])

    def test_a_controller_plan_not_read_by_the_action_fails(self):
        result, calls = self.run_module("korvane_apply", {"plan": "site1.csv"},
                                        {"--version": VERSION})
        self.assertTrue(result.get("failed"))
        self.assertIn("was not read on the controller", result["msg"])
        self.assertEqual(calls, [])


class ApplyAction(ModuleCase):
    """korvane_apply through Ansible itself: its action reads the plan on the controller."""

    def run_ad_hoc(self, plan):
        with open(os.path.join(self.dir, "answers"), "w") as script:
            json.dump({"--version": VERSION, "apply": {"out": json.dumps(
                [row("a", "unchanged")]) + "\n"}}, script)
        home = os.path.join(self.dir, "home")
        environ = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=COLLECTIONS, ANSIBLE_HOME=home,
                       ANSIBLE_LOCAL_TEMP=os.path.join(home, "tmp"),
                       ANSIBLE_REMOTE_TEMP=os.path.join(home, "remote"),
                       ANSIBLE_NOCOLOR="1",
                       FAKE_KORVANECTL_LOG=self.log,
                       FAKE_KORVANECTL_SCRIPT=os.path.join(self.dir, "answers"))
        done = subprocess.run(
            ["ansible", "localhost", "-c", "local", "-i", "localhost,", "-o",
             "-e", "ansible_python_interpreter=/usr/bin/python3",
             "-m", "korvane.fleet.korvane_apply", "-a", "plan=%s korvanectl=%s" % (plan, FAKE)],
            capture_output=True, text=True, env=environ, timeout=120)
        # One line: "localhost | SUCCESS => {...}" or "localhost | FAILED! => {...}".
        status, said = done.stdout.split(" => ", 1)
        result = dict(json.loads(said), failed=status.endswith("FAILED!"))
        calls = []
        if os.path.exists(self.log):
            with open(self.log) as log:
                calls = [json.loads(line) for line in log if "apply" in line]
        return result, calls

    def test_the_controller_plan_reaches_korvanectl_or_the_task_fails_saying_why(self):
        good = os.path.join(self.dir, "site1.csv")
        with open(good, "w") as plan:
            plan.write("MAC,IP,mask,gateway,dns\n0288ab000001,10.1.0.9,255.255.255.0,,\n")
        binary = os.path.join(self.dir, "binary.csv")
        with open(binary, "wb") as plan:
            plan.write(b"MAC,IP\n\xff\xfe\n")
        result, calls = self.run_ad_hoc(good)
        self.assertFalse(result.get("failed"), result)
        with open(good) as plan:
            self.assertEqual(calls[0]["stdin"], plan.read())
        for what, plan, said in [("missing", os.path.join(self.dir, "none.csv"), "none.csv"),
                                 ("not UTF-8", binary, "not UTF-8 text (byte 7)")]:
            with self.subTest(what):
                os.path.exists(self.log) and os.remove(self.log)
                result, calls = self.run_ad_hoc(plan)
                self.assertTrue(result.get("failed"), result)
                self.assertIn(said, result["msg"])
                self.assertIn("nothing was sent", result["msg"])
                self.assertEqual(calls, [])


class Device(ModuleCase):

    SHOWN = {"--version": VERSION, "device show": {"out": json.dumps(
        {"answers": True, "problems": []}) + "\n"}}

    def root_files(self, root):
        found = []
        for folder, _, names in os.walk(root):
            found += [os.path.relpath(os.path.join(folder, n), root) for n in names]
        return sorted(found)

    def test_check_mode_tells_what_would_be_written_and_writes_nothing(self):
        root = os.path.join(self.dir, "root")
        os.mkdir(root)
        params = {"interface": "eth0", "root": root}
        result, calls = self.run_module("korvane_device", params, self.SHOWN, check_mode=True)
        self.assertFalse(result.get("failed"), result)
        self.assertTrue(result["changed"])
        self.assertEqual(sorted(result["files"].values()), ["written"] * 3)
        self.assertEqual(self.root_files(root), [])
        self.assertNotIn("--root=" + root, calls[0]["args"])
        self.assertTrue(any(arg.startswith("--root=" + self.dir) for arg in calls[0]["args"]))

        result, _ = self.run_module("korvane_device", params, self.SHOWN)
        self.assertTrue(result["changed"])
        self.assertEqual(len(self.root_files(root)), 3)
        for check_mode in (True, False):
            with self.subTest("again", check_mode=check_mode):
                result, _ = self.run_module("korvane_device", params, self.SHOWN, check_mode)
                self.assertFalse(result["changed"], result)
                self.assertEqual(sorted(result["files"].values()), ["kept"] * 3)

    def test_a_file_that_differs_is_refused_without_force(self):
        root = os.path.join(self.dir, "root")
        os.makedirs(os.path.join(root, "c", "korvane"))
        with open(os.path.join(root, "registry.ini"), "w") as other:
            other.write("[other]\n")
        params = {"interface": "eth0", "root": root}
        for check_mode, said in ((True, "init would refuse to replace"), (False, "exists")):
            with self.subTest(check_mode=check_mode):
                result, _ = self.run_module("korvane_device", params, self.SHOWN, check_mode)
                self.assertTrue(result.get("failed"), result)
                self.assertIn(said, result["msg"])
                self.assertIn("registry.ini", result["msg"])
        with open(os.path.join(root, "registry.ini")) as kept:
            self.assertEqual(kept.read(), "[other]\n")
        result, _ = self.run_module("korvane_device", dict(params, force=True), self.SHOWN, True)
        self.assertEqual(result["files"][os.path.join(root, "registry.ini")], "replaced")
        result, calls = self.run_module("korvane_device", dict(params, force=True), self.SHOWN)
        self.assertFalse(result.get("failed"), result)
        self.assertIn("--force", calls[-2]["args"])

    def test_a_layout_that_would_not_answer_fails_with_its_problems(self):
        answers = {"--version": VERSION, "device show": {"rc": 1, "out": json.dumps(
            {"answers": False, "problems": ["netIds eth9 matches no adapter"]}) + "\n"}}
        for state in ("present", "show"):
            with self.subTest(state):
                params = {"interface": "eth0", "root": os.path.join(self.dir, state),
                          "state": state}
                result, _ = self.run_module("korvane_device", params, answers)
                if state == "present":
                    self.assertTrue(result.get("failed"), result)
                    self.assertIn("netIds eth9 matches no adapter", result["msg"])
                else:
                    self.assertFalse(result["changed"])
                    self.assertFalse(result["device"]["answers"])

    def test_state_show_changes_nothing_and_needs_no_interface(self):
        result, calls = self.run_module("korvane_device", {"state": "show", "root": "/x"},
                                        self.SHOWN)
        self.assertFalse(result["changed"])
        self.assertEqual([c["args"][:2] for c in calls], [["device", "show"]])


class Documentation(unittest.TestCase):

    def test_every_module_documents_itself_and_the_python_is_clean(self):
        home = tempfile.mkdtemp(prefix="korvane-fleet-doc-")
        self.addCleanup(shutil.rmtree, home)
        environ = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=COLLECTIONS, ANSIBLE_HOME=home,
                       ANSIBLE_LOCAL_TEMP=os.path.join(home, "tmp"), ANSIBLE_NOCOLOR="1")
        modules = sorted(name[:-3] for name in os.listdir(
            os.path.join(COLLECTION, "plugins", "modules")) if name.endswith(".py"))
        self.assertEqual(modules, ["korvane_apply", "korvane_device", "korvane_search"])
        for name in modules:
            with self.subTest(name):
                done = subprocess.run(["ansible-doc", "korvane.fleet." + name],
                                      capture_output=True, text=True, env=environ, timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn("EXAMPLES", done.stdout)
                self.assertIn("RETURN VALUES", done.stdout)
                # The korvanectl option comes from the collection's one doc fragment.
                self.assertIn("older than 2.2.2", " ".join(done.stdout.split()))
        done = subprocess.run(["pyflakes3", COLLECTION, HERE,
                               os.path.join(HERE, "fake_korvanectl")], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_the_collection_has_the_version_of_the_programs(self):
        with open(os.path.join(SOURCE, "CMakeLists.txt")) as cmake:
            version = re.search(r"project\(korvane VERSION ([0-9.]+)", cmake.read()).group(1)
        with open(os.path.join(COLLECTION, "galaxy.yml")) as galaxy:
            self.assertIn("\nversion: %s\n" % version, galaxy.read())


class EstateReport(unittest.TestCase):

    def test_each_site_gets_its_status_and_every_device_its_site(self):
        reports = [
            {"site": "s1", "failed": False, "rows": [row("a", "verified")]},
            {"site": "s2", "failed": True, "msg": "1 of 1 rows failed", "rows": [
                row("b", "refused", "why")]},
            {"site": "s3", "failed": False, "rows": [row("c", "unchanged")]},
            {"site": "s5", "failed": False, "rows": [row("e", "change")]},
        ]
        report = estate_report(reports, ["s1", "s2", "s3", "s4", "s5"])
        self.assertEqual([(s["site"], s["status"]) for s in report["sites"]], [
            ("s1", "changed"), ("s2", "failed"), ("s3", "ok"), ("s4", "unreachable"),
            ("s5", "changed")])
        self.assertEqual([(d["site"], d["mac"]) for d in report["devices"]],
                         [("s1", "a"), ("s2", "b"), ("s3", "c"), ("s5", "e")])

    def test_the_csv_has_a_line_per_device_and_no_formula(self):
        report = estate_report([{"site": "s1", "rows": [
            row("a", "verified", via="10.1.0.5:5002"),
            row("b", "refused", "=HYPERLINK(\"x\"), or not", old_dns="-1+1")]}], ["s1"])
        lines = estate_csv(report).splitlines()
        self.assertEqual(lines[0], "site,mac,old_ip,old_mask,old_gateway,old_dns,ip,mask,"
                                   "gateway,dns,result,reason,via")
        self.assertEqual(len(lines), 3)
        self.assertTrue(lines[1].endswith(",verified,,10.1.0.5:5002"))
        self.assertIn(",'-1+1,", lines[2])
        self.assertIn(",\"'=HYPERLINK(\"\"x\"\"), or not\",", lines[2])


if __name__ == "__main__":
    unittest.main()
