// Types of the test account service, for the page's tests.
export interface RecordedRequest {
  method: string;
  path: string;
  query: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}
export interface Fault {
  method?: string;
  path: string;
  status?: number;
  body?: unknown;
  drop?: boolean;
}
export interface TestUser {
  id: string;
  displayName: string;
}
export interface Grant {
  access_token: string;
  expires_in: number;
  refresh_token: string;
  user: TestUser;
}
export interface AccountService {
  origin: string;
  port: number;
  requests: RecordedRequest[];
  user: TestUser;
  accessTtl: number;
  authorizeError: string | null;
  vaults: Map<string, Record<string, unknown> & { id: string }>;
  settings: Map<string, Record<string, unknown>>;
  refresh: Map<string, TestUser>;
  logouts: string[];
  fail(fault: Fault): void;
  replaceVault(userId: string, record: Record<string, unknown>): string;
  issue(who?: TestUser): Grant;
  requestsTo(path: string, method?: string): RecordedRequest[];
  close(): Promise<void>;
}
export function startAccountService(options?: { port?: number; user?: TestUser }): Promise<AccountService>;
