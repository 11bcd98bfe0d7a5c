"""The routing panel in the real window against the real back end: the
stand-in routing component installed through a stand-in Node and npm, the
relay stand-in behind the test-only service-address override, and a
stand-in browser as the opener that answers the sign-in callback and
records every address the program opens. The component's service listens
on a free port that the address file hands the program in place of its
fixed 10100, which another program on the machine may hold."""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from shell_harness import DisplayTestCase, Program, Sandbox, by_text, free_port, wait_until  # noqa: E402

BINARY = os.environ["TVQ_PROGRAM"]
ROUTING_WORLD = os.environ["TVQ_ROUTING_WORLD"]
STAND_IN_QUORIX = os.environ["TVQ_STAND_IN_QUORIX"]
STAND_IN_BROWSER = os.environ["TVQ_STAND_IN_BROWSER_PROGRAM"]
ARTIFACTS = os.environ.get("TVQ_E2E_ARTIFACTS", os.path.join(os.getcwd(), "e2e-artifacts"))

# What npm does for the component's package: its entry in the prefix given.
NPM = """#!/bin/sh
if [ "$1" = --version ]; then echo 10.9.3; exit 0; fi
prefix="$3"
/bin/mkdir -p "$prefix/node_modules/@pelmor08/quorix/bin" &&
echo '// entry' > "$prefix/node_modules/@pelmor08/quorix/bin/qxr.mjs"
"""

T = {
    "installed_next": "Quorix 已安装；下一步填写供应商凭据。",
    "detected": "已检测到 Quorix；可以继续连接供应商或管理模型。",
    "sign_in_opened": "连接方式已打开；请在浏览器中完成 ZORVAPI 登录授权。",
    "started_next": "Quorix 已启动；请继续配置供应商。",
    "signed_in": "ZORVAPI 已授权，账户与模型状态已同步。",
    "locked": "已锁定 Claude / zorv-claude-large；不会自动切换到其他路由。",
    "checked": "路由验证成功：Claude / zorv-claude-large",
    "removed": "已移除模型 zorv-claude-small；模型目录已同步。",
    "synced": "模型目录已同步；请完全退出后重新打开 Codex。",
    "restored": "已恢复上次备份；请重新检查 Codex 配置。",
    "signed_out": "已退出 ZORVAPI 连接；本地历史配置仍保留。",
    "console": "已打开 Quorix 本地控制台。",
}


class RoutingWorld:
    """The relay stand-in and the address override, in a helper process."""

    def __init__(self, folder):
        self.proc = subprocess.Popen([ROUTING_WORLD, folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        self.ready = json.loads(self.proc.stdout.readline())

    def codes(self):
        self.proc.stdin.write(json.dumps({"do": "codes"}) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())["ok"]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=20)


class RoutingPanelRoadTest(DisplayTestCase):

    def setUp(self):
        self.sandbox = Sandbox()
        root = self.sandbox.root
        self.world = RoutingWorld(os.path.join(root, "services"))
        self.port = free_port()
        self.console = f"http://127.0.0.1:{self.port}"
        # The program sets the service up on this port where it would take
        # its fixed one (a sign-in's routes included).
        with open(self.world.ready["addresses"], encoding="utf-8") as f:
            addresses = json.load(f)
        addresses["routingServicePort"] = self.port
        with open(self.world.ready["addresses"], "w", encoding="utf-8") as f:
            json.dump(addresses, f)
        self.bin = os.path.join(root, "bin")
        self.state = os.path.join(root, "quorix-state")
        self.browser = os.path.join(root, "browser")
        for folder in (self.bin, self.state, self.browser):
            os.makedirs(folder)
        shutil.copy(STAND_IN_QUORIX, os.path.join(self.bin, "node"))
        with open(os.path.join(self.bin, "npm"), "w", encoding="utf-8") as f:
            f.write(NPM)
        os.chmod(os.path.join(self.bin, "npm"), 0o700)
        # The component's own starting configuration, which the stand-in does
        # not write by itself: its service reads the port from it.
        quorix_home = os.path.join(self.sandbox.home, ".quorix")
        os.makedirs(quorix_home)
        with open(os.path.join(quorix_home, "config.json"), "w", encoding="utf-8") as f:
            json.dump({"port": self.port, "providers": {}}, f)
        with open(os.path.join(self.browser, "script.json"), "w", encoding="utf-8") as f:
            json.dump([{"get": "/oauth/callback?state={state}&code=e2e-code"}], f)
        self.program = None

    def tearDown(self):
        failed = any(error for _, error in self._outcome.result.errors + self._outcome.result.failures)
        if self.program:
            self.program.kill()
            if failed:
                print(self.program.console()[-4000:])
        self.stop_service()
        self.world.close()
        self.sandbox.close()

    def stop_service(self):
        """Ends the service the stand-in started, by the process id it wrote."""
        try:
            with open(os.path.join(self.state, "service.pid"), encoding="utf-8") as f:
                pid = int(f.read().strip() or 0)
        except (FileNotFoundError, ValueError):
            return
        if pid:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        os.remove(os.path.join(self.state, "service.pid"))
        wait_until(lambda: not self.port_open(), what="the service's port free")

    def start_program(self):
        env = {
            "PATH": self.bin + os.pathsep + self.sandbox.env.get("PATH", "/usr/bin:/bin"),
            "TVQ_QUORIX_STATE": self.state,
            "TVQ_TEST_SERVICE_ADDRESSES": self.world.ready["addresses"],
            "TVQ_TEST_OPENER": STAND_IN_BROWSER,
            "TVQ_STAND_IN_BROWSER": self.browser,
        }
        self.program = Program(BINARY, self.display, self.sandbox, extra_env=env)
        self.program.execute("localStorage.setItem('tvq.lang', 'en')")

    def text(self, selector):
        return self.program.text(selector)

    def press_text(self, selector, text, timeout=60):
        self.program.press_found(by_text(selector, text), timeout=timeout)

    def notice(self):
        return self.text(".qx-notice")

    def wait_notice(self, text, timeout=120):
        try:
            wait_until(lambda: self.notice() == text, timeout=timeout, what=f"the notice {text!r}")
        except AssertionError as timed_out:
            raise AssertionError(f"{timed_out}; it reads {self.notice()!r}; log:\n{self.program.log()[-3000:]}") from None

    def dialog(self):
        return self.program.execute(
            "const d = document.querySelector('[role=dialog] [data-dialog]'); return d ? d.dataset.dialog : null")

    def opened(self):
        try:
            with open(os.path.join(self.browser, "opened.txt"), encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def open_multi_mode(self):
        wait_until(lambda: self.program.execute("return !!document.querySelector('.win-btn--expand')"), what="frame")
        self.program.press(".win-btn--expand")
        self.program.press("[data-rail=config]")
        wait_until(lambda: self.program.execute("return !!document.querySelector('.cfg-overview')"),
                   timeout=60, what="configuration loaded")
        self.program.press("[data-mode=multi]")
        wait_until(lambda: self.program.execute("return !!document.querySelector('.qx-panel')"), what="routing panel")

    def test_install_start_sign_in_and_manage_routes(self):
        self.start_program()
        self.open_multi_mode()
        wait_until(lambda: self.notice() == "尚未安装 Quorix；点击主按钮即可开始安装。", timeout=60,
                   what=f"not installed (now {self.notice()!r})")
        self.assertEqual(self.text(".qx-hero-button"), "安装多模型组件")

        # Install: the stand-in npm puts the component in the private prefix,
        # and the sign-in dialog opens once that worked.
        self.program.press(".qx-hero-button")
        self.wait_notice(T["installed_next"], timeout=180)
        wait_until(lambda: self.dialog() == "routing-relay", what="sign-in dialog after the install")
        self.program.press("[role=dialog] .cfg-dialog-close")
        wait_until(lambda: self.dialog() is None, what="dialog closed")

        # Start: with the service ended behind the panel's back, a fresh
        # showing of the panel reads it as stopped and the hero starts it.
        urllib.request.urlopen(f"{self.console}/quit", timeout=60).read()
        wait_until(lambda: not self.port_open(), what="service ended")
        self.program.press("[data-mode=single]")
        self.program.press("[data-mode=multi]")
        self.wait_notice(T["detected"])
        self.assertRegex(self.text(".qx-runtime strong"), r"^Quorix \S+ · 等待启动$")
        self.program.press(".qx-hero-button")
        wait_until(lambda: self.dialog() == "routing-relay", what="sign-in dialog at once")
        self.wait_notice(T["started_next"], timeout=120)
        self.assertTrue(self.port_open())

        # Browser sign-in through the stand-in browser and the relay.
        self.press_text("[role=dialog] button", "浏览器登录并连接")
        wait_until(lambda: self.dialog() == "routing-success", timeout=180, what="success dialog")
        self.assertEqual(self.notice(), T["signed_in"])
        self.assertEqual(self.world.codes(), ["e2e-code"])
        self.assertTrue(self.opened()[0].startswith("https://zorv.example.com/tessarin/connect?state="))
        self.program.screenshot(os.path.join(ARTIFACTS, "routing-panel-signed-in.png"))
        self.press_text("[role=dialog] button", "完成")
        wait_until(lambda: self.dialog() is None, what="success dialog closed")

        # Account and routes as the relay gave them.
        self.assertEqual(self.text(".qx-account-title"), "已连接，可使用订阅模型")
        self.assertEqual(self.program.execute("return [...document.querySelectorAll('.qx-account dd')].map(d => d.textContent)"),
                         ["Relay User", "Pro 月卡", "$90.00", "$12.50"])
        self.assertEqual(self.text(".qx-routes h4"), "已准备 6 个模型")
        self.assertEqual(self.program.execute("return [...document.querySelectorAll('.qx-route')].map(r => r.dataset.route)"),
                         ["zorv-gpt", "zorv-claude", "zorv-grok"])
        self.assertRegex(self.text("[data-mode=multi] .cfg-mode-line"), r"^Quorix \S+ · 6 models$")

        # Lock and check the Claude route.
        self.program.press(".qx-panel [data-route=zorv-claude]")
        self.program.press(".qx-panel [data-action=lock]")
        self.wait_notice(T["locked"])
        self.assertEqual(self.text(".qx-panel [data-action=lock]"), "已锁定")
        self.program.press(".qx-panel [data-action=check]")
        self.wait_notice(T["checked"])

        # Remove one of its models through the confirmation.
        self.program.press_found(
            "[...document.querySelectorAll('.qx-model')].find(m => m.querySelector('.mono').textContent === "
            "'zorv-claude-small').querySelector('button')")
        wait_until(lambda: self.program.execute("return !!document.querySelector('[data-confirm=remove-model]')"),
                   what="removal question")
        self.press_text("[role=dialog] button", "确认移除")
        self.wait_notice(T["removed"])
        wait_until(lambda: not self.program.execute("return !!document.querySelector('.sheet-scrim')"),
                   what="removal question gone")
        self.assertEqual(self.program.execute("return [...document.querySelectorAll('.qx-model .mono')].map(m => m.textContent)"),
                         ["zorv-claude-large"])
        catalog = os.path.join(self.sandbox.env["CODEX_HOME"], "quorix-catalog.json")
        with open(catalog, encoding="utf-8") as f:
            self.assertNotIn("zorv-claude-small", f.read())

        # Sync, restore, sign out.
        self.program.press(".qx-panel [data-action=sync]")
        self.wait_notice(T["synced"])
        self.press_text(".qx-runtime button", "高级设置")
        self.press_text(".qx-advanced button", "恢复备份")
        self.wait_notice(T["restored"])
        self.press_text(".qx-account button", "退出 ZORVAPI 连接")
        self.wait_notice(T["signed_out"])
        self.assertEqual(self.text(".qx-account-title"), "已退出连接")

        # The local console opens in the browser.
        self.program.press(".qx-panel [data-action=console]")
        self.wait_notice(T["console"])
        wait_until(lambda: self.console in self.opened(), what="console address opened")

        # Nothing the relay sealed reached the page's storage or the log.
        kept = self.program.execute("return JSON.stringify({...localStorage}) + JSON.stringify({...sessionStorage})")
        for secret in ("sk-relay-e2e-gpt", "sk-relay-e2e-claude", "e2e-code"):
            self.assertNotIn(secret, kept)
            self.assertNotIn(secret, self.program.log())

    def port_open(self):
        with socket.socket() as s:
            s.settimeout(5)
            return s.connect_ex(("127.0.0.1", self.port)) == 0


if __name__ == "__main__":
    unittest.main(verbosity=2)
