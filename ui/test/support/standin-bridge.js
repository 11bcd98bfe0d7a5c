// Stand-in for the native shell, speaking the page's bridge protocol
// (window.webkit.messageHandlers.tvq + window.__TVQ_EMIT__). Used by Vitest (imported
// for its side effect) and by the browser tests (added as an init script).
// Never part of the built page.
(function install(global) {
  if (global.__TVQ_STANDIN__) return;

  const calls = [];
  const answers = new Map();
  const failures = new Map();
  const holds = new Map();

  function clone(value) {
    return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
  }

  // The native window-mode rule, enough for the page: asked sizes within the
  // 1040 × 700 floor, 1240 × 820 by default; compact is always 400 × 640.
  function windowModeAnswer(args) {
    if (args.mode !== 'expanded') return { mode: 'compact', width: 400, height: 640 };
    const pick = (asked, fallback, floor) =>
      typeof asked === 'number' && Number.isFinite(asked) && asked > 0 ? Math.max(floor, asked) : fallback;
    return { mode: 'expanded', width: pick(args.width, 1240, 1040), height: pick(args.height, 820, 700) };
  }

  function defaultAnswer(call) {
    if (call.cmd === 'arm_destructive' || call.cmd === 'begin_operation') return 'standin-token-' + calls.length;
    if (call.cmd === 'set_window_mode') return windowModeAnswer(call.args || {});
    return null;
  }

  async function answerFor(call) {
    const hold = holds.get(call.cmd);
    if (hold) {
      // Held calls wait until the test releases them, in arrival order.
      await new Promise((resolve) => hold.push(resolve));
    }
    const failure = failures.get(call.cmd);
    if (failure && failure.times > 0) {
      failure.times -= 1;
      throw failure.error;
    }
    if (answers.has(call.cmd)) {
      const answer = answers.get(call.cmd);
      return typeof answer === 'function' ? answer(call.args, call) : clone(answer);
    }
    return defaultAnswer(call);
  }

  const handler = {
    postMessage(message) {
      let request;
      try {
        request = JSON.parse(message);
      } catch (error) {
        return Promise.reject(new Error('stand-in: message is not JSON text'));
      }
      const call = { id: request.id, cmd: request.cmd, args: request.args, at: Date.now() };
      calls.push(call);
      return answerFor(call).then(
        (ok) => JSON.stringify({ id: call.id, ok: ok === undefined ? null : ok }),
        (err) => JSON.stringify({ id: call.id, err: err instanceof Error ? err.message : err }),
      );
    },
  };

  global.webkit = global.webkit || {};
  global.webkit.messageHandlers = global.webkit.messageHandlers || {};
  global.webkit.messageHandlers.tvq = handler;

  global.__TVQ_STANDIN__ = {
    calls,
    /** Names of the calls made so far, optionally only those of one command. */
    names(cmd) {
      return calls.filter((c) => !cmd || c.cmd === cmd).map((c) => c.cmd);
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd);
    },
    clear() {
      calls.length = 0;
    },
    /** Forgets calls and every scripted answer, failure and hold. */
    reset() {
      calls.length = 0;
      answers.clear();
      failures.clear();
      for (const waiting of holds.values()) for (const resolve of waiting) resolve();
      holds.clear();
    },
    /** Scripts the result of a command: a value, or a function of (args, call). */
    answer(cmd, value) {
      answers.set(cmd, value);
    },
    /** Makes the next `times` calls of a command fail with `error` (a record or a text). */
    fail(cmd, error, times) {
      failures.set(cmd, { error, times: times === undefined ? Infinity : times });
    },
    /** Keeps calls of a command pending until release(cmd) lets them through. */
    hold(cmd) {
      if (!holds.has(cmd)) holds.set(cmd, []);
    },
    release(cmd) {
      const waiting = holds.get(cmd) || [];
      holds.delete(cmd);
      for (const resolve of waiting) resolve();
    },
    pending(cmd) {
      return (holds.get(cmd) || []).length;
    },
    emit(event, payload) {
      const emitter = global.__TVQ_EMIT__;
      if (typeof emitter !== 'function') throw new Error('stand-in: page has no event emitter');
      emitter(event, payload === undefined ? null : clone(payload));
    },
    /** Injects the readiness record as the shell does after a page load. */
    setReadiness(generation, token) {
      Object.defineProperty(global, '__TVQ_FRONTEND_READY__', {
        value: Object.freeze({ generation, token }),
        configurable: true,
        writable: false,
      });
      global.dispatchEvent(new Event('tvq:frontend-readiness'));
    },
  };
})(typeof window !== 'undefined' ? window : globalThis);
