import { describe, expect, it } from 'vitest';
import { errorText } from '../../src/shared/errorText';

describe('errorText', () => {
  it.each<[unknown, string | undefined, string]>([
    // The program's own word always wins.
    ['Could not save to ~/x: the disk is full.', undefined, 'Could not save to ~/x: the disk is full.'],
    ['Could not save to ~/x: the disk is full.', 'plain', 'Could not save to ~/x: the disk is full.'],
    // Without a fallback: an error's message, else the value as text.
    [new Error('not running inside the app'), undefined, 'not running inside the app'],
    [new Error(''), undefined, ''],
    ['', undefined, ''],
    [undefined, undefined, 'undefined'],
    [42, undefined, '42'],
    // With one: anything but a string with something in it reads as the caller's plain word.
    [new Error('not running inside the app'), 'plain', 'plain'],
    ['', 'plain', 'plain'],
    [undefined, 'plain', 'plain'],
  ])('%j with fallback %j reads %j', (err, fallback, text) => {
    expect(errorText(err, fallback)).toBe(text);
  });
});
