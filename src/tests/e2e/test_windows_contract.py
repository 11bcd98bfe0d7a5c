"""The browser tests' scripted Windows machine against the real command
layer: for each situation both can show, the stand-in's answer and the real
command's answer must have the same keys and the same JSON types, a member
never absent on one side and present on the other. A value may be null on
one side only where the other gives a value of some type (a field that may be
null). Drift here means the browser tests pass against answers the back end
never gives."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from windows_harness import WindowsWorld, windows_sandbox  # noqa: E402

DRIVER = os.environ["TVQ_COMMAND_DRIVER"]
UI = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "..", "ui"))
SUPPORT = os.path.join(UI, "test", "support")

# The stand-in's answers, built by its own record makers.
STAND_IN = r"""
const fs = require('fs');
const vm = require('vm');
globalThis.window = globalThis;
for (const name of ['standin-bridge.js', 'operation-lock.js', 'windows-world.js']) {
  vm.runInThisContext(fs.readFileSync(process.argv[1] + '/' + name, 'utf8'), { filename: name });
}
const world = window.__TVQ_WINWORLD__;
const r = world.records;
const installed = r.installed();
const call = async (cmd, args = {}) =>
  JSON.parse(await window.webkit.messageHandlers.tvq.postMessage(JSON.stringify({ id: 1, cmd, args }))).ok;
(async () => {
  // A run of the scripted machine, for the answers its operation lock keeps.
  world.use('update');
  const token = await call('arm_destructive', { kind: 'update' });
  const plan = (await call('win_plan_update')).plan;
  const performing = call('win_perform_update', { confirm: true, token, installRoot: null, expected: plan, resumeKind: 'perform' });
  await new Promise((resolve) => setTimeout(resolve, 0));
  world.run.finish();
  await performing;
  process.stdout.write(JSON.stringify({
    statusNone: r.status(null, 'none'),
    statusManaged: r.status(installed, 'managed'),
    planNone: r.report({}),
    planUpdate: r.report({ installed }),
    planUpToDate: r.report({ installed, latest: installed.version }),
    perform: r.performReport({ route: 'portable-fallback' }),
    catalog: r.catalog(),
    completion: await call('get_operation_completion', { token }),
    defaultRoot: await call('win_default_install_root'),
    architecture: await call('get_host_architecture'),
    uninstall: r.uninstallReport({ shortcutHeld: true }),
    retry: r.retryResult(),
  }));
})();
"""


def shape_mismatches(stand_in, real, where="$"):
    """Where the two answers differ in keys or JSON types."""
    if stand_in is None or real is None:
        return []
    kinds = (dict, list, str, bool, int, float)
    kind = lambda v: next(k for k in kinds if isinstance(v, k))  # noqa: E731
    a, b = kind(stand_in), kind(real)
    if {a, b} <= {int, float}:
        return []
    if a is not b:
        return [f"{where}: stand-in {a.__name__}, real {b.__name__}"]
    if a is dict:
        found = []
        for key in sorted(stand_in.keys() - real.keys()):
            found.append(f"{where}.{key}: only in the stand-in")
        for key in sorted(real.keys() - stand_in.keys()):
            found.append(f"{where}.{key}: only in the real answer")
        for key in sorted(stand_in.keys() & real.keys()):
            found += shape_mismatches(stand_in[key], real[key], f"{where}.{key}")
        return found
    if a is list and stand_in and real:
        found = []
        for item in stand_in:
            found += shape_mismatches(item, real[0], f"{where}[]")
        return found
    return []


class Driver:
    """One command driver as the simulated Windows host."""

    def __init__(self, sandbox, settings_file):
        env = dict(sandbox.env)
        env["TVQ_DRIVER_SIMULATED_WINDOWS"] = settings_file
        self.errors = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([DRIVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.errors, env=env, text=True)

    def ok(self, cmd, args=None):
        self.proc.stdin.write(json.dumps({"cmd": cmd, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        answer = json.loads(line) if line else {"silent": cmd}
        if "ok" not in answer:
            self.errors.seek(0)
            raise AssertionError(f"{cmd}: {answer}\n{self.errors.read().decode(errors='replace')[-4000:]}")
        return answer["ok"]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)
        self.proc.stdout.close()
        self.errors.close()


def expectation(plan):
    return {key: plan[key] for key in ("currentVersion", "latestVersion", "packageMoniker", "route")}


class WindowsContractTest(unittest.TestCase):

    def setUp(self):
        self.sandbox = windows_sandbox()
        self.world = WindowsWorld(self.sandbox)
        self.root = os.path.join(self.sandbox.home, "AppData", "Local", "Programs", "Codex")
        self.settings_file = os.path.join(self.sandbox.root, "windows-host.json")
        with open(self.settings_file, "w", encoding="utf-8") as f:
            json.dump({key: self.world.host[key] for key in
                       ("stateFolder", "caBundle", "releaseBase", "releaseMirror")}, f)

    def tearDown(self):
        try:
            self.world.ask("close", folder=self.root)
        finally:
            self.world.close()
            self.sandbox.close()

    def stand_in(self):
        done = subprocess.run(["node", "-e", STAND_IN, SUPPORT], capture_output=True, text=True, timeout=60,
                              check=True)
        return json.loads(done.stdout)

    def real(self):
        self.world.ask("settings", windowsInstallMode="portable")
        self.world.ask("history", versions=["26.1.3", "26.0.5"])
        self.world.ask("publish", version="26.1.3")
        driver = Driver(self.sandbox, self.settings_file)
        try:
            found = {"statusNone": driver.ok("win_status"), "planNone": driver.ok("win_plan_update"),
                     "catalog": driver.ok("historical_release_catalog", {"architecture": "x64"})}
            self.world.ask("place", folder=self.root, version="26.0.5.0")
            driver.ok("win_adopt")
            found["statusManaged"] = driver.ok("win_status")
            found["planUpdate"] = driver.ok("win_plan_update")
            token = driver.ok("arm_destructive", {"kind": "update"})
            found["perform"] = driver.ok("win_perform_update", {
                "confirm": True, "token": token, "installRoot": None,
                "expected": expectation(found["planUpdate"]["plan"]), "resumeKind": "perform"})
            found["planUpToDate"] = driver.ok("win_plan_update")
            found["completion"] = driver.ok("get_operation_completion", {"token": token})
            found["defaultRoot"] = driver.ok("win_default_install_root")
            found["architecture"] = driver.ok("get_host_architecture")
            # A Start-menu shortcut that cannot go (a folder with a file in
            # it) leaves the clean-up for a retry once it is free.
            shortcut = os.path.join(self.sandbox.env["APPDATA"], "Microsoft", "Windows", "Start Menu", "Programs",
                                    "Codex.lnk")
            if os.path.isfile(shortcut):
                os.remove(shortcut)
            os.makedirs(shortcut, exist_ok=True)
            with open(os.path.join(shortcut, "held"), "w", encoding="utf-8") as f:
                f.write("x")
            token = driver.ok("arm_destructive", {"kind": "uninstall"})
            found["uninstall"] = driver.ok("win_uninstall", {"confirm": True, "token": token, "purgeUserData": False})
            shutil.rmtree(shortcut)
            outcome = found["uninstall"]["outcome"]
            found["retry"] = driver.ok("retry_ancillary", {
                "request": {"actions": outcome["recoveryActions"], "path": outcome["path"], "purgeUserData": False},
                "confirm": None, "token": None})
        finally:
            driver.close()
        return found

    def test_the_scripted_answers_have_the_real_shapes(self):
        stand_in, real = self.stand_in(), self.real()
        self.assertTrue(real["planUpToDate"]["plan"]["upToDate"], real["planUpToDate"])
        self.assertEqual(real["completion"]["state"], "succeeded")
        self.assertEqual(real["uninstall"]["outcome"]["recoveryActions"], ["cleanup_metadata"], real["uninstall"])
        self.assertEqual(real["retry"]["outcome"]["cleanup"]["state"], "ok", real["retry"])
        self.assertEqual(stand_in.keys(), real.keys())
        mismatches = []
        for situation in stand_in:
            mismatches += shape_mismatches(stand_in[situation], real[situation], situation)
        self.assertEqual(mismatches, [], json.dumps(real, indent=1)[:6000])


if __name__ == "__main__":
    unittest.main()
