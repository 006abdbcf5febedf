// The account service's requests: origin + path through the page's fetch, compact JSON
// bodies, bearer tokens and the two ways a request fails. Runs on the page's one thread.

/** A request that could not be made at all. */
export class OfflineError extends Error {
  constructor() {
    super('Offline');
    this.name = 'OfflineError';
  }
}

/** A POST answered outside 200-299. */
export class HttpError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = 'HttpError';
  }
}

export function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** The reply as JSON; an unreadable body counts as an empty object. */
export async function readJson(res: Response): Promise<unknown> {
  try {
    return await res.json();
  } catch {
    return {};
  }
}

/** A request with an optional bearer token and an optional compact JSON body. */
export function requestInit(method: string, body?: unknown, bearer?: string): RequestInit {
  const headers: Record<string, string> = {};
  if (bearer !== undefined) headers.authorization = `Bearer ${bearer}`;
  if (body !== undefined) headers['content-type'] = 'application/json';
  return { method, headers, body: body === undefined ? undefined : JSON.stringify(body) };
}

export class AccountRequests {
  /**
   * `send` is the page's fetch (it may throw when there is none); `onUnauthorized` hears
   * of every 401, so the cached access token can be dropped.
   */
  constructor(
    private readonly send: (url: string, init: RequestInit) => Promise<Response>,
    private readonly origin: () => string,
    private readonly onUnauthorized: () => void,
  ) {}

  /** Fetches origin + path; a request that cannot be made is `OfflineError`. */
  async call(path: string, init: RequestInit = {}): Promise<Response> {
    let res: Response;
    try {
      res = await this.send(this.origin() + path, init);
    } catch {
      throw new OfflineError();
    }
    if (res.status === 401) this.onUnauthorized();
    return res;
  }

  /** POSTs compact JSON; fails with the reply's `error` or "Request failed (<status>)". */
  async post(path: string, body?: unknown, bearer?: string): Promise<{ reply: unknown; status: number }> {
    const res = await this.call(path, requestInit('POST', body, bearer));
    const reply = await readJson(res);
    if (res.status < 200 || res.status > 299) {
      const msg = isObject(reply) && typeof reply.error === 'string' ? reply.error : `Request failed (${res.status})`;
      throw new HttpError(msg, res.status);
    }
    return { reply, status: res.status };
  }
}
