import { describe, expect, test } from 'vitest';
import { asFrontText, frontTextSource, kindLabels, type FrontText } from '../../src/views/frontText';

const ft = (over: Partial<FrontText>): FrontText => ({
  pid: 1,
  bundle: 'org.example.app',
  kind: 'window',
  app: 'Notes',
  window: 'Groceries',
  text: 'milk and eggs',
  ...over,
});

describe('kindLabels', () => {
  test.each([
    ['selection', 'Selection'],
    ['mail', 'Open message'],
    ['draft', 'Draft'],
    ['post', 'Post in view'],
    ['focused', 'Text field'],
    ['page', 'Page text'],
    ['window', 'Window text'],
    ['', 'Text'],
    ['Selection', 'Text'],
    ['constructor', 'Text'],
    ['__proto__', 'Text'],
  ])('%j reads %j', (kind, label) => {
    expect(kindLabels(kind)).toBe(label);
  });
});

describe('frontTextSource', () => {
  test.each([
    ['app and window', ft({}), 'Window text: Notes · Groceries'],
    ['empty app and window', ft({ kind: 'selection', app: '', window: '' }), 'Selection: '],
    ['app only', ft({ kind: 'focused', window: '' }), 'Text field: Notes'],
    ['window only', ft({ app: '', window: 'Untitled' }), 'Window text: Untitled'],
    [
      'browser extension',
      ft({ pid: 0, bundle: 'chrome-extension', kind: 'page', app: 'mail.example.com', window: 'Inbox' }),
      'Page text: mail.example.com · Inbox (Chrome extension)',
    ],
    ['unknown kind', ft({ kind: 'tooltip' }), 'Text: Notes · Groceries'],
  ])('%s', (_name, input, source) => {
    expect(frontTextSource(input).source).toBe(source);
  });

  test('mail is cleaned of quoted history; other kinds keep their text as it came', () => {
    const thread = 'Can we meet on Friday?\n\nOn Monday, Ann Lee wrote:\n> old stuff\n';
    expect(frontTextSource(ft({ kind: 'mail', app: 'Mail', window: 'Re: lunch', text: thread }))).toEqual({
      text: 'Can we meet on Friday?',
      source: 'Open message: Mail · Re: lunch',
    });
    expect(frontTextSource(ft({ kind: 'draft', text: thread })).text).toBe(thread);
  });
});

describe('asFrontText', () => {
  test.each([
    [
      'a full payload',
      { pid: 3, bundle: 'b', kind: 'mail', app: 'a', window: 'w', text: 't' },
      { pid: 3, bundle: 'b', kind: 'mail', app: 'a', window: 'w', text: 't' },
    ],
    [
      'missing fields read as empty',
      { text: 'only text' },
      { pid: 0, bundle: '', kind: '', app: '', window: '', text: 'only text' },
    ],
    [
      'wrong field types read as empty',
      { text: 'x', app: 5, pid: '7' },
      { pid: 0, bundle: '', kind: '', app: '', window: '', text: 'x' },
    ],
    ['no text', { app: 'Notes' }, null],
    ['a text that is not a string', { text: 12 }, null],
    ['null', null, null],
    ['a string', 'hello', null],
  ])('%s', (_n, payload, expected) => {
    expect(asFrontText(payload)).toEqual(expected);
  });
});
