// The operation lock as the front end sees it, for the scripted machines behind
// the stand-in: one operation at a time, its snapshot, a kept paused snapshot,
// and the completions of past tokens. Each platform's world creates one with
// its command prefix and progress event; the stored settings live here too.
// Never part of the built page.
(function install(global) {
  if (global.__TVQ_OPLOCK__) return;
  const PHASES = ['idle', 'preparing', 'downloading', 'verifying', 'applying', 'committing', 'finishing'];

  function create(standIn, { prefix, event, cancelled }) {
    const lock = { issued: 0, active: null, paused: null, completions: new Map() };

    function snapshotOf(op, paused = false) {
      const cancellable = PHASES.indexOf(op.phase) < PHASES.indexOf('committing');
      return {
        id: op.id,
        kind: op.kind,
        phase: op.phase,
        progress: op.progress,
        paused,
        historical: op.historical,
        resume: op.resume,
        cancellable,
        interruptible: cancellable,
      };
    }

    function complete(op, state) {
      lock.completions.set(op.id, { id: op.id, kind: op.kind, phase: op.phase, state });
      if (lock.active === op) lock.active = null;
    }

    function issueToken() {
      lock.issued += 1;
      return `tok-${lock.issued}`;
    }

    /** A running command: it waits until the test finishes, fails, pauses or cancels it. */
    function startCommand(args, kind, extra) {
      const op = { id: args.token ?? issueToken(), kind, phase: 'preparing', progress: null, historical: null, resume: null, args, ...extra };
      lock.active = op;
      lock.paused = null;
      return new Promise((resolve, reject) => {
        op.resolve = resolve;
        op.reject = reject;
      });
    }

    function stopDownload(args, keep) {
      const op = lock.active;
      if (!op || op.id !== args.operationId || PHASES.indexOf(op.phase) > PHASES.indexOf('applying') || !op.reject) return false;
      if (keep) lock.paused = snapshotOf(op, true);
      complete(op, 'failed-before-commit');
      op.reject({ code: 'cancelled', message: cancelled });
      return true;
    }

    const run = {
      /** Answers the lock's commands afresh. */
      script() {
        lock.issued = 0;
        lock.active = null;
        lock.paused = null;
        lock.completions.clear();
        standIn.answer('arm_destructive', () => issueToken());
        standIn.answer('begin_operation', () => issueToken());
        standIn.answer('get_operation_snapshot', () => (lock.active ? snapshotOf(lock.active) : null));
        standIn.answer('get_paused_operation_snapshot', () => (lock.active ? null : lock.paused));
        standIn.answer('get_operation_completion', (args) => lock.completions.get(args.token) || null);
        standIn.answer(`${prefix}_pause_download`, (args) => stopDownload(args, true));
        standIn.answer(`${prefix}_cancel_download`, (args) => stopDownload(args, false));
        standIn.answer(`${prefix}_discard_download`, () => {
          lock.paused = null;
          return null;
        });
      },
      /** The running operation's command arguments, or null. */
      active: () => (lock.active ? { id: lock.active.id, kind: lock.active.kind, args: lock.active.args } : null),
      /** Reports download progress, as the back end does for the running operation. */
      progress(downloaded, total, source = 'mirror.example') {
        const op = lock.active;
        if (!op) throw new Error('operation lock: no operation runs');
        op.phase = downloaded >= total && total > 0 ? 'verifying' : 'downloading';
        op.progress = { downloaded, total, source };
        standIn.emit(event, { ...op.progress, operationId: op.id });
      },
      phase(phase) {
        if (lock.active) lock.active.phase = phase;
      },
      /** Ends the running command with its answer. */
      finish(report) {
        const op = lock.active;
        if (!op) throw new Error('operation lock: no operation runs');
        op.phase = 'finishing';
        complete(op, report && report.success === false ? 'outcome-unknown' : 'succeeded');
        op.resolve && op.resolve(report);
      },
      /** Rejects the running command; `state` is the completion it leaves. */
      fail(error, state = 'failed-before-commit') {
        const op = lock.active;
        if (!op) throw new Error('operation lock: no operation runs');
        complete(op, state);
        op.reject && op.reject(error);
      },
      /** An operation another page started: it runs without a command of this page. */
      attachOperation({ id = issueToken(), kind, phase, progress, resume = null, historical = null }) {
        lock.active = { id, kind, phase, progress, historical, resume, args: null };
        return id;
      },
      /** A paused download kept by the back end. */
      keepPaused(snapshot) {
        lock.paused = snapshot;
      },
      completion: (token) => lock.completions.get(token) || null,
    };
    return { run, snapshotOf, startCommand };
  }

  /** The stored settings, as the native side keeps them. */
  function settingsStore(standIn) {
    let stored = {};
    return {
      script(settings) {
        stored = { ...settings };
        standIn.answer('get_settings', () => ({ ...stored }));
        standIn.answer('set_settings', (args) => {
          stored = { ...args.settings };
          return { ...stored };
        });
      },
      get: () => ({ ...stored }),
    };
  }

  global.__TVQ_OPLOCK__ = { create, settingsStore };
})(typeof window !== 'undefined' ? window : globalThis);
