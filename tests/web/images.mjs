// Fixtures of the image pages' tests: small real PNG images made here, the built-in "woo"
// options, and a stand-in image list that answers img_add, img_thumb and img_preview the way
// the back end shapes its replies.
import { deflateSync } from 'node:zlib';

import { defaultOpts } from './opts_fixture.mjs';

const CRC = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

// A w x h PNG of one colour.
export function png(w, h, rgb = [200, 80, 40]) {
  const head = Buffer.alloc(13);
  head.writeUInt32BE(w, 0);
  head.writeUInt32BE(h, 4);
  head[8] = 8;
  head[9] = 2;
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) raw.set(rgb, y * (w * 3 + 1) + 1 + x * 3);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', head), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0)),
  ]);
}

const u32 = (v) => {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(v, 0);
  return b;
};

// The thumbnail reply: width, height, then the image.
export function thumbBytes(w, h) {
  return new Uint8Array(Buffer.concat([u32(w), u32(h), png(8, 6)]));
}

// The preview reply: the info's length, the info, the result image, the before image.
export function previewBytes(info, after = png(40, 30, [30, 160, 90]), before = png(40, 30, [160, 40, 40])) {
  const json = Buffer.from(JSON.stringify({ ...info, after: after.length }), 'utf8');
  return new Uint8Array(Buffer.concat([u32(json.length), json, after, before]));
}

// The woo preset's options: the default work options record.
export function wooOpts() {
  return defaultOpts();
}

export function presetList() {
  return [{ id: 'woo', name: 'Ảnh sản phẩm WooCommerce 1000x1000 WebP', nameEn: 'WooCommerce product 1000x1000 WebP', builtin: true, opts: wooOpts() }];
}

const IMAGE_EXT = /\.(jpe?g|jfif|png|webp|gif|bmp|tiff?|hei[cf]|hif)$/i;

// The back end's image list. Handlers for openPage; `thumb` and `preview` may be replaced.
export function imageBackEnd() {
  const list = new Map();
  let next = 1;
  const be = {
    list,
    thumb: () => thumbBytes(1200, 800),
    preview: ({ id }) => previewBytes({ w: 1000, h: 1000, srcW: 1200, srcH: 800, srcBytes: 2_500_000, outBytes: 180_000, quality: 82, ext: 'webp', id }),
    handlers: {
      img_presets: () => presetList(),
      img_pick: () => [],
      img_add: ({ paths }) => {
        const items = [];
        let other = 0;
        for (const p of paths) {
          if (!IMAGE_EXT.test(p)) { other++; continue; }
          if ([...list.values()].some((it) => it.path === p)) continue;
          const name = p.split('/').pop();
          const it = { id: next++, name, rel: name, path: p, size: 1_000_000 + next * 1000 };
          list.set(it.id, it);
          items.push(it);
        }
        return { items, other };
      },
      img_remove: ({ ids }) => { for (const id of ids) list.delete(id); return null; },
      img_clear: () => { list.clear(); return null; },
      img_state: () => ({ items: [...list.values()], run: null }),
      img_thumb: (args, mock) => be.thumb(args, mock),
      img_preview: (args, mock) => be.preview(args, mock),
      img_original: () => new Uint8Array(png(30, 20)),
      img_run: () => list.size,
      img_stop: () => null,
      img_quit: () => null,
      img_reveal: () => null,
      img_preset_import: ({ path }) => ({ id: 'u1', name: path.split('/').pop(), logoDropped: false }),
    },
  };
  return be;
}

// Settings whose work options are whole, so the page starts with the "woo" options.
export function workSettings(extra = {}) {
  return {
    app: { preset: 'woo', work: wooOpts(), dest: { mode: 'sub', sub: 'anh-da-xu-ly', folder: '' }, threads: 0 },
    ...extra,
  };
}

export function paths(n, dir = '/photos') {
  return Array.from({ length: n }, (_, i) => `${dir}/p${String(i + 1).padStart(5, '0')}.jpg`);
}

// An edit of the step panel, made through its quality slider when the cards exist, else
// through the stand-in that the home page keeps while they do not.
export async function editOps(page, fnSource) {
  await page.evaluate((src) => {
    const fn = new Function('work', 'dest', src);
    const slider = document.querySelector('[data-k="out.quality"]');
    if (!IM.ops.__edit && slider) {
      const work = IM.ops.work;
      fn(work, IM.ops.dest);
      slider.value = String(work.out.quality);
      slider.dispatchEvent(new Event('input', { bubbles: true }));
      return;
    }
    IM.ops.__edit(fn);
  }, fnSource);
}

export function summary(over = {}) {
  return { total: 2, done: 0, failed: 0, inBytes: 0, outBytes: 0, stopped: false, ms: 0, ...over };
}
