#!/usr/bin/env python3
"""Round trip of the page's command channel next to WebKit's raw message reply.

Starts the test build of the program (it must be built with
-DTVQ_TEST_AUTOMATION=ON) under a private Xvfb, and from inside the page runs
1,000 sequential calls of a trivial command through the bridge ("tvq") and
1,000 through the raw echo handler ("tvqEcho"). The page clock has a
resolution of about 1 ms, so calls are timed in batches of 10 and each
batch's mean stands for its calls. Usage: bridge_roundtrip.py PROGRAM [--json]
"""
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "src", "tests", "e2e"))
from shell_harness import Display, Program, Sandbox  # noqa: E402

SCRIPT = """
const done = arguments[arguments.length - 1];
const handler = window.webkit.messageHandlers[arguments[0]];
const batches = [];
let id = 0;
(async () => {
  for (let b = 0; b < 100; b++) {
    const start = performance.now();
    for (let i = 0; i < 10; i++) {
      await handler.postMessage(JSON.stringify({id: ++id, cmd: 'event.listen', args: {}}));
    }
    batches.push((performance.now() - start) / 10);
  }
  done(batches);
})();
"""


def summary(name, per_call_ms):
    ordered = sorted(per_call_ms)
    p99 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]
    return f"{name}: median {statistics.median(ordered) * 1000:.0f} us, p99 {p99 * 1000:.0f} us per call"


def main():
    as_json = "--json" in sys.argv[2:]
    display = Display()
    sandbox = Sandbox()
    program = Program(sys.argv[1], display, sandbox)
    try:
        program.execute(SCRIPT.replace("arguments[0]", "'tvq'").replace("done(batches)", "done(0)"))
        bridge = program.request("POST", "/execute/async", {"script": SCRIPT, "args": ["tvq"]})
        raw = program.request("POST", "/execute/async", {"script": SCRIPT, "args": ["tvqEcho"]})
        ratio = statistics.median(bridge) / statistics.median(raw)
        if as_json:
            print(json.dumps({"bridge_us": statistics.median(bridge) * 1000, "raw_us": statistics.median(raw) * 1000,
                              "ratio": ratio}))
        else:
            print(summary("command bridge", bridge))
            print(summary("raw WebKit reply", raw))
            print(f"ratio of medians {ratio:.2f}")
    finally:
        program.kill()
        display.close()
        sandbox.close()


if __name__ == "__main__":
    main()
