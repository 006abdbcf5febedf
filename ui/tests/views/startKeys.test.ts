import { expect, test } from 'vitest';
import { readStartKeys } from '../../src/entry/startKeys';

const none = { samples: false, why: false, wrong: false, model: false };

test.each([
  ['', false, { view: 'main', demo: null, ...none }],
  ['?view=dialet', false, { view: 'dialet', demo: null, ...none }],
  ['?view=Dialet', false, { view: 'main', demo: null, ...none }],
  ['?demo=human', false, { view: 'main', demo: 'human', ...none }],
  ['?demo=x&view=dialet', false, { view: 'dialet', demo: 'x', ...none }],
  ['?demo=&samples&model', false, { view: 'main', demo: null, ...none }],
  ['?demo', false, { view: 'main', demo: null, ...none }],
  ['?samples&why&wrong&model', false, { view: 'main', demo: null, ...none }],
  [
    '?demo=hosp&samples&why=0&wrong=&model',
    false,
    { view: 'main', demo: 'hosp', samples: true, why: true, wrong: true, model: true },
  ],
  ['?demo=human&samples&model', true, { view: 'main', demo: null, ...none }],
  ['?demo=human&view=dialet', true, { view: 'dialet', demo: null, ...none }],
])('%j (in app: %s)', (search, inApp, keys) => {
  expect(readStartKeys(search, inApp)).toEqual(keys);
});
