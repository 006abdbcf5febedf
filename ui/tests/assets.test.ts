import { readFileSync } from 'node:fs';
import { inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';

const read = (path: string) => readFileSync(new URL(`../${path}`, import.meta.url));

describe('the icon', () => {
  const png = read('public/orvella-icon.png');

  function pixels(): { width: number; rgba: (x: number, y: number) => number[] } {
    const width = png.readUInt32BE(16);
    const idat: Buffer[] = [];
    for (let at = 8; at < png.length;) {
      const len = png.readUInt32BE(at);
      if (png.toString('ascii', at + 4, at + 8) === 'IDAT') idat.push(png.subarray(at + 8, at + 8 + len));
      at += 12 + len;
    }
    const raw = inflateSync(Buffer.concat(idat));
    const stride = 1 + width * 4;
    return {
      width,
      rgba: (x, y) => {
        expect(raw[y * stride]).toBe(0); // rows are written unfiltered
        return [...raw.subarray(y * stride + 1 + x * 4, y * stride + 1 + x * 4 + 4)];
      },
    };
  }

  it('is a 128 x 128 RGBA PNG', () => {
    expect(png.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
    expect(png.toString('ascii', 12, 16)).toBe('IHDR');
    expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]]).toEqual([128, 128, 8, 6]);
  });

  it('has transparent rounded corners, a navy ground and orange marks', () => {
    const { rgba } = pixels();
    expect(rgba(0, 0)[3]).toBe(0);
    expect(rgba(127, 127)[3]).toBe(0);
    expect(rgba(64, 4)).toEqual([0x12, 0x32, 0x6c, 255]);
    expect(rgba(64, 74)).toEqual([0xf4, 0x73, 0x21, 255]); // the needle's hub
  });
});

describe('the palette', () => {
  const css = read('src/styles/palette.css').toString();
  const block = (from: string) => {
    const start = css.indexOf(from);
    return css.slice(start, css.indexOf('}', start));
  };
  const vars = (text: string) =>
    Object.fromEntries([...text.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2]]));
  const light = vars(block(':root {'));
  const dark = vars(block('@media (prefers-color-scheme: dark)'));

  it.each<[string, string, string]>([
    ['--navy', '#12326c', '#12326c'],
    ['--navy-ink', '#0b1f45', '#0b1f45'],
    ['--orange', '#f47321', '#f47321'],
    ['--orange-soft', '#fde3cf', '#4a2a14'],
    ['--bg', '#f6f7fb', '#0b1730'],
    ['--panel', '#fff', '#10203f'],
    ['--line', '#e1e5ef', '#22355c'],
    ['--ink', '#1b2433', '#e8edf7'],
    ['--muted', '#66708a', '#9aa8c4'],
    ['--low', '#2f8f5b', '#2f8f5b'],
    ['--mixed', '#c98a12', '#c98a12'],
    ['--high', '#d2471b', '#d2471b'],
  ])('%s', (name, lightValue, darkValue) => {
    expect(light[name]).toBe(lightValue);
    expect(dark[name] ?? light[name]).toBe(darkValue);
  });

  it('sets the base type and the two shared classes', () => {
    expect(css).toMatch(
      /font-family: -apple-system, BlinkMacSystemFont, 'SF Pro Text', 'Segoe UI', system-ui, sans-serif;/,
    );
    expect(css).toMatch(/font-size: 14px;/);
    expect(block('.muted')).toMatch(/color: var\(--muted\)/);
    expect(block('.small')).toMatch(/font-size: 12px/);
    expect(block('body')).toMatch(/margin: 0/);
    expect(css).toMatch(/box-sizing: border-box/);
  });
});
