import { MODEL_HUB } from './settings';

/** "checking": the files are there and being checked; the program says which of the others they are soon. */
export type ModelState = 'absent' | 'ready' | 'downloading' | 'checking' | 'error';

/** What the program says of one model's files: the fast model or the careful pair. */
export interface ModelFileStatus {
  state: ModelState;
  enabled: boolean;
  downloaded: number;
  total: number;
  error: string | null;
  name: string;
  license: string;
  bytes: number;
}

export interface CarefulStatus extends ModelFileStatus {
  sources: string[];
}

/** The model status of "lm-status" and of the model commands. */
export interface LmStatus extends ModelFileStatus {
  url: string;
  path: string;
  careful: CarefulStatus;
}

/** What the demo shows under the key `model`: the fast model ready and on, the careful pair absent. */
export const DEMO_MODEL_STATUS: LmStatus = {
  state: 'ready',
  enabled: true,
  downloaded: 675710816,
  total: 675710816,
  error: null,
  name: 'Qwen2.5-0.5B-Instruct (Q8_0 GGUF)',
  license: 'Apache-2.0',
  url: `${MODEL_HUB}/Qwen/Qwen2.5-0.5B-Instruct-GGUF/resolve/main/qwen2.5-0.5b-instruct-q8_0.gguf`,
  bytes: 675710816,
  path: '~/.local/share/com.brannick.orvella/models/qwen2.5-0.5b-instruct-q8_0.gguf',
  careful: {
    state: 'absent',
    enabled: false,
    downloaded: 0,
    total: 2736918112,
    error: null,
    name: 'Qwen2.5-1.5B base + Instruct (Q6_K GGUF)',
    license: 'Apache-2.0',
    bytes: 2736918112,
    sources: [],
  },
};

/** A reply counts as a status only when it is an object. */
export function asStatus(v: unknown): LmStatus | null {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as LmStatus) : null;
}
