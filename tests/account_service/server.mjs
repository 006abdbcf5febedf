// A loopback stand-in for the account service, for tests: the authorize page, token
// grants with PKCE and rotating refresh tokens, logout, the vault and the settings
// store. It records every request, and tests can make it fail on purpose.
//
//   import { startAccountService } from '.../server.mjs'   (Vitest)
//   node server.mjs --port 47690                            (end-to-end; prints "listening <origin>")
//
// Control routes for a test driver that runs it as a process: GET /_test/requests,
// GET /_test/store, POST /_test/fail (a fault, see `fail`), POST /_test/authorize-error.
import { createHash, randomBytes } from 'node:crypto';
import { createServer } from 'node:http';

const b64url = (buf) => Buffer.from(buf).toString('base64url');
const token = (n = 24) => b64url(randomBytes(n));

export async function startAccountService({ port = 0, user = { id: 'user-1', displayName: 'Ada Lovelace' } } = {}) {
  const svc = {
    /** Every request in arrival order: {method, path, query, headers, body}. */
    requests: [],
    /** The user the next authorization signs in. */
    user,
    /** Seconds of life of new access tokens. */
    accessTtl: 3600,
    /** When set, the authorize page redirects with this `error` instead of a code (once). */
    authorizeError: null,
    /** One-shot faults: {method?, path (prefix), status?, body?, drop?}; the first match is used and removed. */
    faults: [],
    codes: new Map(),
    refresh: new Map(),
    access: new Map(),
    vaults: new Map(),
    settings: new Map(),
    logouts: [],
    nextVault: 1,

    fail(fault) {
      svc.faults.push(fault);
    },
    /** Another computer resets encrypted sync: a new vault id; old settings no longer match it. */
    replaceVault(userId, record) {
      const id = `vault-${svc.nextVault++}`;
      svc.vaults.set(userId, { id, ...record });
      return id;
    },
    /** A grant for `who` without the browser: what a sign-in elsewhere would hold. */
    issue(who = svc.user) {
      return grant(who);
    },
    requestsTo(path, method) {
      return svc.requests.filter((r) => r.path === path && (method === undefined || r.method === method));
    },
    close: () =>
      new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };

  function grant(who) {
    const access = token();
    const refresh = token();
    svc.access.set(access, { userId: who.id, exp: Date.now() + svc.accessTtl * 1000 });
    svc.refresh.set(refresh, who);
    return { access_token: access, expires_in: svc.accessTtl, refresh_token: refresh, user: { id: who.id, displayName: who.displayName } };
  }

  function send(res, status, body, headers = {}) {
    const text = body === undefined ? '' : JSON.stringify(body);
    res.writeHead(status, {
      'content-type': 'application/json',
      'content-length': Buffer.byteLength(text),
      'access-control-allow-origin': '*',
      ...headers,
    });
    res.end(text);
  }

  function bearer(req) {
    const m = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
    const entry = m ? svc.access.get(m[1]) : undefined;
    if (!entry || entry.exp <= Date.now()) return null;
    return { token: m[1], userId: entry.userId };
  }

  function parseJson(text) {
    try {
      return JSON.parse(text);
    } catch {
      return undefined;
    }
  }

  function route(req, res, url, body) {
    const path = url.pathname;
    const json = parseJson(body);

    // The page calls from its own origin: answer the browser's preflight.
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        'access-control-allow-origin': '*',
        'access-control-allow-methods': 'GET, POST, PUT',
        'access-control-allow-headers': 'authorization, content-type',
        'access-control-max-age': '600',
      });
      return res.end();
    }

    if (path.startsWith('/_test/')) {
      if (path === '/_test/requests') return send(res, 200, svc.requests.filter((r) => !r.path.startsWith('/_test/')));
      if (path === '/_test/store') {
        return send(res, 200, {
          vaults: Object.fromEntries(svc.vaults),
          settings: Object.fromEntries(svc.settings),
          logouts: svc.logouts,
          liveRefreshTokens: svc.refresh.size,
        });
      }
      if (path === '/_test/fail' && json) return (svc.fail(json), send(res, 200, {}));
      if (path === '/_test/authorize-error' && json) return ((svc.authorizeError = json.error), send(res, 200, {}));
      return send(res, 404, { error: 'not found' });
    }

    if (req.method === 'GET' && path === '/app/authorize') {
      const q = url.searchParams;
      const redirect = q.get('redirect_uri') ?? '';
      const target = /^http:\/\/127\.0\.0\.1:\d+\/callback$/.test(redirect) ? new URL(redirect) : null;
      if (!target || q.get('code_challenge_method') !== 'S256' || !q.get('code_challenge') || !q.get('app')) {
        return send(res, 400, { error: 'invalid_request' });
      }
      if (svc.authorizeError) {
        target.searchParams.set('error', svc.authorizeError);
        svc.authorizeError = null;
      } else {
        const code = token(16);
        svc.codes.set(code, { challenge: q.get('code_challenge'), redirect, app: q.get('app'), user: svc.user });
        target.searchParams.set('code', code);
      }
      if (q.has('state')) target.searchParams.set('state', q.get('state'));
      res.writeHead(302, { location: target.toString(), 'content-length': 0 });
      return res.end();
    }

    if (req.method === 'POST' && path === '/api/token') {
      if (!json || req.headers['content-type'] !== 'application/json') return send(res, 400, { error: 'invalid_request' });
      if (json.grant_type === 'authorization_code') {
        const entry = svc.codes.get(json.code);
        svc.codes.delete(json.code);
        const verified =
          entry &&
          typeof json.code_verifier === 'string' &&
          b64url(createHash('sha256').update(json.code_verifier).digest()) === entry.challenge &&
          json.redirect_uri === entry.redirect &&
          json.app === entry.app;
        if (!verified) return send(res, 400, { error: 'invalid_grant' });
        return send(res, 200, grant(entry.user));
      }
      if (json.grant_type === 'refresh_token') {
        const who = svc.refresh.get(json.refresh_token);
        if (!who) return send(res, 400, { error: 'invalid_grant' });
        svc.refresh.delete(json.refresh_token);
        return send(res, 200, grant(who));
      }
      return send(res, 400, { error: 'unsupported_grant_type' });
    }

    const auth = bearer(req);
    if (path === '/api/logout' && req.method === 'POST') {
      if (!auth) return send(res, 401, { error: 'unauthorized' });
      svc.logouts.push(auth.userId);
      svc.access.delete(auth.token);
      for (const [t, who] of svc.refresh) if (who.id === auth.userId) svc.refresh.delete(t);
      return send(res, 204);
    }
    if (!path.startsWith('/api/')) return send(res, 404, { error: 'not found' });
    if (!auth) return send(res, 401, { error: 'unauthorized' });

    if (path === '/api/vault') {
      if (req.method === 'GET') return send(res, 200, { vault: svc.vaults.get(auth.userId) ?? null });
      if (req.method === 'PUT') {
        if (svc.vaults.has(auth.userId)) return send(res, 409, { error: 'vault exists' });
        const ok = json && typeof json.salt === 'string' && json.kdf && json.check && typeof json.check.ct === 'string';
        if (!ok) return send(res, 400, { error: 'invalid vault' });
        return send(res, 200, { id: svc.replaceVault(auth.userId, json) });
      }
    }
    const m = /^\/api\/settings\/([^/]+)$/.exec(path);
    if (m) {
      const key = `${auth.userId}|${m[1]}`;
      if (req.method === 'GET') return send(res, 200, { data: svc.settings.get(key) ?? null });
      if (req.method === 'PUT') {
        const data = json?.data;
        if (!data || typeof data.iv !== 'string' || typeof data.ct !== 'string') return send(res, 400, { error: 'invalid data' });
        if (data.vid !== svc.vaults.get(auth.userId)?.id) return send(res, 409, { error: 'vault replaced' });
        svc.settings.set(key, data);
        return send(res, 204);
      }
    }
    return send(res, 404, { error: 'not found' });
  }

  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      const body = Buffer.concat(chunks).toString('utf8');
      const preflight = req.method === 'OPTIONS';
      if (!preflight && !url.pathname.startsWith('/_test/')) {
        svc.requests.push({
          method: req.method,
          path: url.pathname,
          query: url.search,
          headers: { ...req.headers },
          body,
        });
      }
      const i = preflight ? -1 : svc.faults.findIndex(
        (f) => url.pathname.startsWith(f.path) && (f.method === undefined || f.method === req.method),
      );
      if (i >= 0) {
        const [fault] = svc.faults.splice(i, 1);
        if (fault.drop) return req.socket.destroy();
        return send(res, fault.status ?? 500, fault.body ?? { error: `fault ${fault.status ?? 500}` });
      }
      route(req, res, url, body);
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  svc.port = server.address().port;
  svc.origin = `http://127.0.0.1:${svc.port}`;
  return svc;
}

// As a process: serve until stdin closes or a signal comes.
if (import.meta.url === `file://${process.argv[1]}`) {
  const i = process.argv.indexOf('--port');
  const port = i >= 0 ? Number(process.argv[i + 1]) : 0;
  const name = process.argv.indexOf('--user');
  const svc = await startAccountService({
    port,
    ...(name >= 0 ? { user: { id: 'user-1', displayName: process.argv[name + 1] } } : {}),
  });
  process.stdout.write(`listening ${svc.origin}\n`);
  const stop = () => svc.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
