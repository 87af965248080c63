// The preview comparison: requests debounced while a slider moves, replies of superseded
// requests dropped, the options the preview sends, the foot line, errors, the source view and
// the divider.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch, openPage, waitFor } from './harness.mjs';
import { editOps, imageBackEnd, png, previewBytes, workSettings } from './images.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const later = (ms) => new Promise((r) => setTimeout(r, ms));

async function preview(opts = {}) {
  const be = imageBackEnd();
  if (opts.preview) be.preview = opts.preview;
  const r = await openPage(browser, { settings: workSettings(), handlers: { ...be.handlers, ...(opts.handlers || {}) } });
  await waitFor(() => r.mock.callsOf('img_presets').length > 0, 'the first settings record');
  await r.page.evaluate((l) => IM.test.add(l), opts.paths || ['/p/a.jpg', '/p/b.jpg']);
  await r.page.waitForFunction(() => IM.test.info !== null || !document.getElementById('im-pv-err').hidden);
  return { ...r, be };
}

const info = (page) => page.evaluate(() => IM.test.info);
const foot = (page) => page.$eval('#im-pv-foot', (e) => e.textContent);
const previews = (mock) => mock.callsOf('img_preview');

describe('preview requests', () => {
  test('moving a slider for two seconds sends at most one request per 250 ms and shows the newest', async () => {
    const stamps = [];
    const { page, mock } = await preview({
      preview: ({ id, opts }) => {
        stamps.push(Date.now());
        return previewBytes({ w: 100, h: 100, srcW: 120, srcH: 80, srcBytes: 5000, outBytes: 4000, quality: opts.out.quality, ext: 'webp', id });
      },
    });
    const start = stamps.length;
    const t0 = Date.now();
    for (let q = 10; Date.now() - t0 < 2000; q = q >= 99 ? 10 : q + 1) {
      await editOps(page, `work.out.quality = ${q};`);
      await later(30);
    }
    const last = await page.evaluate(() => IM.ops.work.out.quality);
    await waitFor(async () => (await info(page))?.quality === last, 'the newest preview', 2000);
    const sent = stamps.slice(start);
    for (let i = 1; i < sent.length; i++) assert.ok(sent[i] - sent[i - 1] >= 240, `requests ${sent[i] - sent[i - 1]} ms apart`);
    assert.ok(sent.length <= 1 + 2000 / 250, `${sent.length} requests`);
    assert.equal(previews(mock).at(-1).args.opts.out.quality, last);
  });

  test('one slider change sends one preview and no other call until its picture is shown', async () => {
    let release = null;
    const { page, mock } = await preview({
      preview: async ({ id, opts }) => {
        const bytes = previewBytes({ w: 100, h: 100, srcW: 120, srcH: 80, srcBytes: 5000, outBytes: 4000, quality: opts.out.quality, ext: 'webp', id });
        if (opts.out.quality === 37) await new Promise((r) => { release = r; });
        return bytes;
      },
    });
    await later(700);
    const n = mock.calls.length;
    // A drag of the slider: several input events, each within the debounce of the one before.
    await page.evaluate(async () => {
      const r = document.querySelector('input[type=range][data-k="out.quality"]');
      for (const q of [40, 39, 38, 37]) {
        r.value = String(q);
        r.dispatchEvent(new Event('input', { bubbles: true }));
        await new Promise((res) => setTimeout(res, 60));
      }
      r.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await waitFor(() => release !== null, 'the preview request');
    // Held past the time the options are stored: nothing else goes to the back end meanwhile.
    await later(900);
    assert.deepEqual(mock.calls.slice(n).map((c) => c.cmd), ['img_preview']);
    release();
    await waitFor(async () => (await info(page))?.quality === 37, 'the new preview');
    await waitFor(() => mock.calls.slice(n).some((c) => c.cmd === 'settings_set'), 'the options stored');
    await later(700);
    const sent = mock.calls.slice(n);
    assert.deepEqual(sent.map((c) => c.cmd), ['img_preview', 'settings_set']);
    assert.equal(sent[1].args.patch.app.work.out.quality, 37);
    await page.context().close();
  });

  test('a new result over the same before picture swaps only the result', async () => {
    // The result follows the quality; the before picture changes only when the test says so.
    let shade = 40;
    const { page } = await preview({
      preview: ({ id, opts }) => previewBytes(
        { w: 100, h: 100, srcW: 120, srcH: 80, srcBytes: 5000, outBytes: 4000, quality: opts.out.quality, ext: 'webp', id },
        png(40, 30, [30, opts.out.quality, 90]),
        png(40, 30, [160, 40, shade])),
    });
    const shown = () => page.evaluate(() => {
      const b = document.getElementById('im-before');
      const a = document.getElementById('im-after');
      return { before: b.src, after: a.src, drawn: b.complete && b.naturalWidth > 0 };
    });
    const first = await shown();
    await editOps(page, 'work.out.quality = 37;');
    await waitFor(async () => (await info(page))?.quality === 37, 'the preview at quality 37');
    const quality = await shown();
    assert.equal(quality.before, first.before, 'the same before picture was set again');
    assert.notEqual(quality.after, first.after);
    assert.ok(quality.drawn, 'the kept before picture was given back');
    shade = 41;
    await editOps(page, 'work.out.quality = 38;');
    await waitFor(async () => (await info(page))?.quality === 38, 'the preview at quality 38');
    const resized = await shown();
    assert.notEqual(resized.before, first.before, 'another before picture kept the old one');
    assert.ok(resized.drawn);
    await page.context().close();
  });

  test('a reply overtaken by a newer request is dropped', async () => {
    const held = [];
    let hold = false;
    const { page, mock } = await preview({
      preview: async ({ id }) => {
        const bytes = previewBytes({ w: 100, h: 50, srcW: 100, srcH: 50, srcBytes: 1000, outBytes: 900, quality: 80, ext: 'jpg', id });
        if (hold) await new Promise((r) => held.push(r));
        return bytes;
      },
    });
    hold = true;
    await page.evaluate(() => IM.grid.select(2));
    await waitFor(() => held.length === 1, 'the request for 2');
    hold = false;
    await page.evaluate(() => IM.grid.select(1));
    await waitFor(async () => (await info(page))?.id === 1, 'the preview of 1');
    held[0]();
    await later(150);
    assert.equal((await info(page)).id, 1);
    assert.equal(await page.$eval('#im-pv-name', (e) => e.textContent), 'a.jpg');
    assert.equal(await page.$eval('#im-pv-busy', (e) => e.hidden), true);
    assert.deepEqual(previews(mock).slice(-2).map((c) => c.args.id), [2, 1]);
  });

  const sends = [
    ['a watermark with no file', (w) => { w.logo.on = true; w.logo.kind = 'image'; w.logo.path = ''; }, null, (o) => o.logo.on === false],
    ['a watermark text of blanks', (w) => { w.logo.on = true; w.logo.kind = 'text'; w.logo.text = '  '; }, null, (o) => o.logo.on === false],
    ['a watermark text', (w) => { w.logo.on = true; w.logo.kind = 'text'; w.logo.text = 'Shop'; }, null, (o) => o.logo.on === true],
    ['the overwrite destination', () => {}, { mode: 'overwrite', sub: 's', folder: '' }, (o) => o.out.format === 'same'],
  ];
  for (const [what, edit, dest, check] of sends) {
    test(`with ${what} the preview sends the right options`, async () => {
      const { page, mock } = await preview();
      const n = previews(mock).length;
      await page.evaluate(([src, d]) => {
        const w = IM.ops.work;
        new Function('w', src)(w);
        IM.ops.set(w, d || undefined);
        IM.home.refresh(0);
      }, [`(${edit.toString()})(w)`, dest]);
      await waitFor(() => previews(mock).length === n + 1, 'the request');
      assert.ok(check(previews(mock).at(-1).args.opts), JSON.stringify(previews(mock).at(-1).args.opts.logo));
      await page.context().close();
    });
  }

  test('an edit that leaves the preview options alone sends nothing', async () => {
    const { page, mock } = await preview();
    const n = previews(mock).length;
    // The subfolder name is a destination-only field of the panel.
    const sub = page.locator('[data-k="dest.sub"]');
    await sub.fill('ket-qua');
    await sub.dispatchEvent('change');
    await later(400);
    assert.equal(previews(mock).length, n);
    // Overwriting the originals fixes the format: the preview options change.
    await page.click('[data-seg="dest.mode"] [data-v="overwrite"]');
    await waitFor(() => previews(mock).length === n + 1, 'a request for the format change');
    await page.context().close();
  });
});

describe('preview display', () => {
  test('the foot line gives sizes, bytes, format and quality; a larger result shows a red pill', async () => {
    const { page } = await preview({
      preview: ({ id }) => previewBytes({ w: 1000, h: 750, srcW: 4000, srcH: 3000, srcBytes: 700_000, outBytes: 1_600_000, quality: 90, ext: 'jpg', id }),
    });
    assert.equal(await foot(page), 'Từ 4000×3000 · 684 KB → thành 1000×750 · 1,53 MB · JPG · chất lượng 90lớn hơn 129%');
    assert.equal(await page.$eval('#im-pv-foot .gv-pill', (e) => e.className), 'gv-pill is-bad');
    assert.deepEqual(await page.$$eval('#im-pv-foot b', (els) => els.map((e) => e.textContent)), ['4000×3000 · 684 KB', '1000×750 · 1,53 MB']);
    // The box is fitted to 1000 x 750 and centred in the stage.
    const fitted = () => page.evaluate(() => {
      const s = document.getElementById('im-stage').getBoundingClientRect();
      const f = document.getElementById('im-fit').getBoundingClientRect();
      return {
        ratio: f.width / f.height, dx: Math.abs((f.left - s.left) - (s.right - f.right)),
        dy: Math.abs((f.top - s.top) - (s.bottom - f.bottom)), fill: Math.max(f.width / s.width, f.height / s.height),
        x: document.getElementById('im-fit').style.getPropertyValue('--x'), w: s.width,
      };
    });
    const good = (b) => Math.abs(b.ratio - 4 / 3) < 0.02 && b.dx <= 1 && b.dy <= 1 && b.fill > 0.99;
    const box = await fitted();
    assert.ok(good(box), JSON.stringify(box));
    // A smaller window keeps the box fitted, centred, and the divider where it was.
    await page.setViewportSize({ width: 1100, height: 700 });
    await page.waitForFunction((w) => document.getElementById('im-stage').getBoundingClientRect().width < w - 50, box.w);
    await later(50);
    const small = await fitted();
    assert.ok(good(small) && small.x === box.x, JSON.stringify(small));
    await page.context().close();
  });

  const failures = [
    ['a back-end error', () => { throw 'img.err.not_found'; }, 'Không còn thấy file này'],
    ['a reply that is not a preview', () => new Uint8Array([200, 0, 0, 0, 1, 2]), 'Ảnh hỏng, không đọc được'],
    ['an options error with its section', () => { throw 'img.err.field|crop'; }, 'Giá trị không hợp lệ ở phần "crop"'],
  ];
  for (const [what, reply, shown] of failures) {
    test(`${what} shows in the error overlay`, async () => {
      const { page } = await preview({ preview: reply });
      assert.equal(await page.$eval('#im-pv-err', (e) => (e.hidden ? '' : e.textContent)), shown);
      assert.equal(await foot(page), '');
      assert.equal(await info(page), null);
      await page.context().close();
    });
  }

  test('the source view shows the source alone; the divider moves only in compare mode', async () => {
    const { page, mock } = await preview();
    const x = () => page.$eval('#im-fit', (e) => e.style.getPropertyValue('--x'));
    const box = await page.$eval('#im-fit', (e) => { const r = e.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
    await page.mouse.move(box.x + box.w * 0.25, box.y + box.h / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.w * 0.75, box.y + box.h / 2);
    await page.mouse.up();
    assert.ok(Math.abs(parseFloat(await x()) - 75) < 1, await x());
    await page.waitForFunction(() => IM.test.items[0].w);
    await page.click('#im-pv-mode [data-v="src"]');
    await waitFor(() => mock.callsOf('img_original').length === 1, 'img_original');
    await page.waitForFunction(() => document.getElementById('im-fit').classList.contains('is-src'));
    assert.deepEqual(mock.callsOf('img_original')[0].args, { id: 1 });
    assert.equal(await info(page), null);
    assert.equal(await foot(page), '1200×800 · 979 KB');
    assert.equal(await page.$eval('#im-bar', (e) => getComputedStyle(e).display), 'none');
    assert.equal(await page.$eval('#im-after', (e) => e.hasAttribute('src')), false);
    await page.mouse.move(box.x + box.w * 0.3, box.y + box.h / 2);
    await page.mouse.down();
    await page.mouse.up();
    assert.ok(Math.abs(parseFloat(await x()) - 75) < 1);
    await page.context().close();
  });
});
