// A stand-in for the program's injected internals object, recording what the page asks.
// Runs in the page (through addInitScript), so it is self-contained. `options` is the
// window label, or {label, replies, rejects, openUrlFails, signInCallback}: replies and
// rejects by command name; hold: command names whose replies wait for
// window.__release(name); openUrlFails makes the opener reject as when no browser can
// be started; signInCallback answers an authorize address with its callback event.
export function fakeInternals(options) {
  const o = typeof options === 'string' ? { label: options } : options;
  const calls = [];
  const opened = [];
  const listeners = new Map();
  let next = 1;
  window.__calls = calls;
  window.__opened = opened;
  window.__fire = (event, payload) => {
    for (const l of [...listeners.values()]) if (l.event === event) l.handler(payload);
  };
  window.__listening = (event) => [...listeners.values()].filter((l) => l.event === event).length;
  const replies = { ax_trusted: false, lm_status: null, lm_score: null, ...(o.replies ?? {}) };
  const rejects = o.rejects ?? {};
  const held = new Map();
  window.__release = (cmd) => {
    for (const go of held.get(cmd) ?? []) go();
    held.delete(cmd);
  };
  window.__ORVELLA_INTERNALS__ = Object.freeze({
    label: o.label,
    invoke: (cmd, args) => {
      calls.push({ cmd, args });
      const answer = () =>
        cmd in rejects ? Promise.reject(rejects[cmd]) : Promise.resolve(cmd in replies ? replies[cmd] : null);
      if (!(o.hold ?? []).includes(cmd)) return answer();
      return new Promise((resolve) => held.set(cmd, [...(held.get(cmd) ?? []), resolve])).then(answer);
    },
    listen: (event, handler) => {
      listeners.set(next, { event, handler });
      return next++;
    },
    unlisten: (id) => listeners.delete(id),
    emitTo: (to, event, payload) => {
      calls.push({ cmd: 'emit', args: { to, event, payload } });
      return Promise.resolve();
    },
    openUrl: (url) => {
      opened.push(url);
      if (o.openUrlFails)
        return Promise.reject('Failed to execute child process “xdg-open” (No such file or directory)');
      if (o.signInCallback) {
        const q = new URL(url).searchParams;
        const port = Number(new URL(q.get('redirect_uri')).port);
        setTimeout(() => window.__fire('ov-account-callback', { code: 'code-1', port, state: q.get('state') }), 50);
      }
      return Promise.resolve();
    },
    startDragging: () => Promise.resolve(),
  });
}

// The fast model's status as the program sends it, with no model on disk; cases
// spread it and change what they need.
export const MODEL_STATUS = {
  state: 'absent',
  enabled: false,
  downloaded: 0,
  total: 675710816,
  error: null,
  name: 'Qwen2.5-0.5B-Instruct (Q8_0 GGUF)',
  license: 'Apache-2.0',
  url: 'https://127.0.0.1/x.gguf',
  bytes: 675710816,
  path: '/tmp/x.gguf',
  careful: null,
};
