// Draws public/orvella-icon.png: an orange dial with tick marks and a needle on a
// navy rounded square, 128 x 128 RGBA. Run with `node scripts/make-icon.mjs`.
// Written by hand (no image library): shapes are distance tests, 4 x 4 samples a pixel.
import { deflateSync } from 'node:zlib';
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const SIZE = 128;
const SAMPLES = 4;
const NAVY = [0x12, 0x32, 0x6c];
const ORANGE = [0xf4, 0x73, 0x21];
const CORNER = 28;
const CX = 64;
const CY = 74;
const ARC_R = 38;
const ARC_W = 9;
const ARC_FROM = -30; // degrees, counter-clockwise from the right, y up
const ARC_TO = 210;
const rad = (deg) => (deg * Math.PI) / 180;
const polar = (r, deg) => [CX + r * Math.cos(rad(deg)), CY - r * Math.sin(rad(deg))];

function inRoundedSquare(x, y) {
  const qx = Math.max(Math.abs(x - SIZE / 2) - (SIZE / 2 - CORNER), 0);
  const qy = Math.max(Math.abs(y - SIZE / 2) - (SIZE / 2 - CORNER), 0);
  return qx * qx + qy * qy <= CORNER * CORNER;
}

function nearSegment(x, y, [ax, ay], [bx, by], halfWidth) {
  const dx = bx - ax;
  const dy = by - ay;
  const t = Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)));
  const px = ax + t * dx - x;
  const py = ay + t * dy - y;
  return px * px + py * py <= halfWidth * halfWidth;
}

function onArc(x, y) {
  const r = Math.hypot(x - CX, y - CY);
  let deg = (Math.atan2(CY - y, x - CX) * 180) / Math.PI;
  if (deg < -90) deg += 360;
  if (deg >= ARC_FROM && deg <= ARC_TO && Math.abs(r - ARC_R) <= ARC_W / 2) return true;
  for (const end of [ARC_FROM, ARC_TO]) {
    const [ex, ey] = polar(ARC_R, end);
    if (Math.hypot(x - ex, y - ey) <= ARC_W / 2) return true;
  }
  return false;
}

const ticks = [];
for (let deg = ARC_FROM; deg <= ARC_TO; deg += 40) ticks.push([polar(47, deg), polar(55, deg)]);
const needle = [[CX, CY], polar(33, 58)];

function isOrange(x, y) {
  if (onArc(x, y)) return true;
  if (ticks.some(([a, b]) => nearSegment(x, y, a, b, 2.2))) return true;
  if (nearSegment(x, y, needle[0], needle[1], 3.2)) return true;
  return Math.hypot(x - CX, y - CY) <= 7;
}

const rows = [];
for (let py = 0; py < SIZE; py++) {
  const row = Buffer.alloc(1 + SIZE * 4); // filter byte 0: none
  for (let px = 0; px < SIZE; px++) {
    let inside = 0;
    let orange = 0;
    for (let sy = 0; sy < SAMPLES; sy++) {
      for (let sx = 0; sx < SAMPLES; sx++) {
        const x = px + (sx + 0.5) / SAMPLES;
        const y = py + (sy + 0.5) / SAMPLES;
        if (!inRoundedSquare(x, y)) continue;
        inside++;
        if (isOrange(x, y)) orange++;
      }
    }
    const share = inside === 0 ? 0 : orange / inside;
    for (let c = 0; c < 3; c++) {
      row[1 + px * 4 + c] = Math.round(NAVY[c] + (ORANGE[c] - NAVY[c]) * share);
    }
    row[1 + px * 4 + 3] = Math.round((255 * inside) / (SAMPLES * SAMPLES));
  }
  rows.push(row);
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(SIZE, 0);
ihdr.writeUInt32BE(SIZE, 4);
ihdr[8] = 8; // bit depth
ihdr[9] = 6; // RGBA
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', ihdr),
  chunk('IDAT', deflateSync(Buffer.concat(rows), { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
const out = fileURLToPath(new URL('../public/orvella-icon.png', import.meta.url));
writeFileSync(out, png);
console.log(`wrote ${out} (${png.length} bytes)`);
