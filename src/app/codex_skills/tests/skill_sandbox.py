"""Where the skill files are, and a fresh home for each test.

A SkillSandbox points HOME (and the XDG folders) at a new temporary folder,
drops USERPROFILE, CODEX_HOME and the proxy variables, and can write a relay
file into the Codex home the scripts will read.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SKILLS = Path(__file__).resolve().parent.parent / "skills"
RELAY_SCRIPT = SKILLS / "imagegen-relay" / "scripts" / "imagegen_relay.py"
GENERATOR_SCRIPT = SKILLS / "ecom-single-image" / "scripts" / "generate_image.py"

_DROPPED = {"codex_home", "userprofile", "https_proxy", "http_proxy", "all_proxy", "no_proxy"}


class SkillSandbox:
    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="tvq-skills-"))
        self.home = self.root / "home"
        self.codex_home = self.home / ".codex"
        self.work = self.root / "work"
        self.work.mkdir(parents=True)
        self.codex_home.mkdir(parents=True)
        self.env = {k: v for k, v in os.environ.items() if k.lower() not in _DROPPED}
        self.env.update({
            "HOME": str(self.home),
            "XDG_DATA_HOME": str(self.home / ".local" / "share"),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "PYTHONDONTWRITEBYTECODE": "1",
        })

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def write_relay(self, config, home=None):
        """Writes imagegen-relay.json (a dict, compact as the manager writes it, or raw text)."""
        home = Path(home) if home else self.codex_home
        home.mkdir(parents=True, exist_ok=True)
        text = config if isinstance(config, str) else json.dumps(config, separators=(",", ":"))
        (home / "imagegen-relay.json").write_text(text, encoding="utf-8")

    def relay_images(self, home=None):
        folder = (Path(home) if home else self.codex_home) / "generated_images" / "relay"
        return sorted(folder.iterdir()) if folder.is_dir() else []

    def run(self, script, *args, env=None):
        return subprocess.run([sys.executable, str(script), *args], cwd=self.work,
                              env={**self.env, **(env or {})}, capture_output=True,
                              timeout=300, encoding="utf-8")
