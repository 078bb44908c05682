// What a screenshot of the ZELK window shows, told apart by the colours each page paints:
//   app          the stand-in's application page: a dark header band over the light page
//   connecting   the offline page while it checks the server: the dark logo, no button
//   unreachable  the offline page after a failed check: the logo and the dark Retry button
//   other        anything else (a blank or half-painted window, an error page)
// Both pages are in their light colours under a fresh headless desktop.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const exec = promisify(execFile);

const BACKGROUND = [0xf6, 0xf6, 0xf4];
const HEADER = [0x14, 0x14, 0x14]; // the stand-in's header band, and the offline page's button
const LOGO = [0x0e, 0x0e, 0x0e];

// The image as width, height and RGB bytes (ImageMagick writes a binary PPM).
export async function readImage(file) {
  const { stdout } = await exec('convert', [file, '-alpha', 'off', '-depth', '8', 'ppm:-'], {
    encoding: 'buffer', maxBuffer: 1 << 26,
  });
  const header = stdout.toString('latin1', 0, 64).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  if (!header) throw new Error(`${file}: not an image ImageMagick can read`);
  return { width: Number(header[1]), height: Number(header[2]), rgb: stdout.subarray(header[0].length) };
}

function is(image, x, y, colour) {
  const at = (y * image.width + x) * 3;
  return colour.every((c, i) => Math.abs(image.rgb[at + i] - c) <= 3);
}

// The share of the pixels of rows y0..y1 (exclusive) that are of `colour`.
function share(image, y0, y1, colour) {
  let hits = 0;
  for (let y = y0; y < y1; y++) for (let x = 0; x < image.width; x++) if (is(image, x, y, colour)) hits++;
  return hits / Math.max(1, (y1 - y0) * image.width);
}

// The longest run of consecutive indexes below `length` for which `test` holds.
function longestRun(length, test) {
  let best = 0;
  let run = 0;
  for (let i = 0; i < length; i++) {
    run = test(i) ? run + 1 : 0;
    best = Math.max(best, run);
  }
  return best;
}

export function classify(image) {
  const { width, height } = image;
  if (width < 200 || height < 200) return 'other';
  if (share(image, 4, 36, HEADER) > 0.9 && share(image, 80, height, BACKGROUND) > 0.6) return 'app';
  if (share(image, 0, Math.floor(height / 4), BACKGROUND) < 0.99) return 'other';
  // The 72-pixel logo sits centred; a column just inside its left edge is dark over most of it.
  const column = Math.floor(width / 2) - 30;
  let logoEnd = -1;
  let run = 0;
  for (let y = Math.floor(height / 4); y < Math.floor((3 * height) / 4) && logoEnd < 0; y++) {
    run = is(image, column, y, LOGO) ? run + 1 : 0;
    if (run >= 40 && !is(image, column, y + 1, LOGO)) logoEnd = y;
  }
  if (logoEnd < 0) return 'other';
  // Only the Retry button has a long unbroken dark row; the heading's letters never do.
  for (let y = logoEnd + 1; y < Math.min(height, logoEnd + 260); y++) {
    if (longestRun(width, (x) => is(image, x, y, HEADER)) >= 60) return 'unreachable';
  }
  return 'connecting';
}

export async function shown(file) {
  return classify(await readImage(file));
}
