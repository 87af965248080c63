// The virtual image grid: the number of cells while scrolling a long list, the thumbnail
// requests and their cache, failing thumbnails, removal while a request is open, a narrow grid,
// keys and double clicks, and repainting only the cells a progress event touches.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch, openPage, waitFor } from './harness.mjs';
import { imageBackEnd, paths, summary, thumbBytes, workSettings } from './images.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

// Counts the object URLs the page makes and releases.
function trackUrls() {
  const made = new Set();
  const create = URL.createObjectURL;
  const revoke = URL.revokeObjectURL;
  URL.createObjectURL = (b) => { const u = create(b); made.add(u); return u; };
  URL.revokeObjectURL = (u) => { made.delete(u); revoke(u); };
  window.__liveUrls = () => made.size;
}

async function grid(opts = {}) {
  const be = imageBackEnd();
  if (opts.thumb) be.thumb = opts.thumb;
  const r = await openPage(browser, {
    settings: workSettings(),
    handlers: { ...be.handlers, ...(opts.handlers || {}) },
    before: async (page) => { await page.addInitScript(trackUrls); },
    viewport: opts.viewport,
  });
  await waitFor(() => r.mock.callsOf('img_presets').length > 0, 'the first settings record');
  if (opts.n) await r.page.evaluate((l) => IM.test.add(l), paths(opts.n));
  return { ...r, be };
}

const stats = (page) => page.evaluate(() => IM.grid.stats());
const later = (ms) => new Promise((r) => setTimeout(r, ms));

describe('grid with 10,000 images', () => {
  let page;
  let mock;
  before(async () => { ({ page, mock } = await grid({ n: 10000 })); });
  after(async () => { await page.context().close(); });

  test('keeps a few dozen cells and no long frame while scrolling top to bottom', async () => {
    await page.waitForFunction(() => document.querySelectorAll('.im-cell').length > 0);
    // One pass is a scroll from the top to the bottom, one animation frame per 1500 px. The
    // machine may be shared, so a pass that met a long frame is tried again, up to three times.
    const pass = () => page.evaluate(async () => {
      const el = IM.grid.el;
      el.scrollTop = 0;
      await new Promise((res) => setTimeout(res, 100));
      const long = [];
      const obs = new PerformanceObserver((l) => { for (const e of l.getEntries()) long.push(e.duration); });
      obs.observe({ type: 'long-animation-frame', buffered: false });
      let most = 0;
      const frame = () => new Promise((res) => requestAnimationFrame(() => res()));
      for (let y = 0; y <= el.scrollHeight; y += 1500) {
        el.scrollTop = y;
        await frame();
        most = Math.max(most, document.querySelectorAll('.im-cell').length, IM.grid.stats().dom);
      }
      await frame();
      obs.disconnect();
      return { most, long: long.filter((d) => d > 50), visible: Math.ceil(el.clientHeight / 148) };
    });
    let r = await pass();
    for (let i = 0; i < 2 && r.long.length; i++) r = await pass();
    assert.ok(r.most <= (r.visible + 3) * 6, `at most the visible rows plus two: ${JSON.stringify(r)}`);
    assert.ok(r.most >= 10);
    assert.deepEqual(r.long, [], 'no frame longer than 50 ms');
  });

  test('the cache stays at 400 and releases what it drops', async () => {
    // Asked again only after 400 others: the scroll above may have been run again on a slow
    // machine, and the grid drops the oldest it does not show once it holds 400.
    const asked = mock.callsOf('img_thumb').map((c) => c.args.id);
    const seen = new Set();
    for (const id of asked) {
      assert.ok(!seen.has(id) || seen.size >= 400, `${id} asked again with ${seen.size} kept`);
      seen.add(id);
    }
    assert.ok((await stats(page)).thumbs <= 400);
    // 400 and the visible ones: scrolled slowly so every row is drawn and asked for.
    await page.evaluate(async () => {
      const el = IM.grid.el;
      el.scrollTop = 0;
      for (let y = 0; y < 148 * 120; y += 148 * 3) {
        el.scrollTop = y;
        await new Promise((r) => setTimeout(r, 25));
      }
    });
    await later(100);
    // Both counts in one turn of the page: requests still arriving on a slow machine add a
    // thumbnail and its URL together.
    const [s, urls] = await page.evaluate(() => [IM.grid.stats(), window.__liveUrls()]);
    assert.ok(s.thumbs <= 400, `${s.thumbs} kept`);
    assert.equal(urls, s.thumbs + 2, 'released URLs of evicted thumbnails');
  });
});

describe('grid thumbnails', () => {
  test('never more than three requests open', async () => {
    let open = 0;
    let most = 0;
    const { page, mock } = await grid({
      n: 40,
      thumb: async () => {
        open++;
        most = Math.max(most, open);
        await later(20);
        open--;
        return thumbBytes(300, 200);
      },
    });
    await page.waitForFunction(() => document.querySelectorAll('.im-cell').length > 0);
    const cells = await page.$$eval('.im-cell', (els) => els.length);
    await waitFor(async () => (await stats(page)).thumbs === cells, 'the visible thumbnails', 5000);
    assert.equal(most, 3);
    // Only the items of the live cells (the visible rows and one more) were asked for.
    assert.deepEqual(mock.callsOf('img_thumb').map((c) => c.args.id).sort((a, b) => a - b),
      Array.from({ length: cells }, (_, i) => i + 1));
    assert.ok(cells < 40);
    assert.equal(await page.$$eval('.im-cell img:not([hidden])', (els) => els.length) > 0, true);
    const it = (await page.evaluate(() => IM.test.items))[0];
    assert.deepEqual([it.w, it.h], [300, 200]);
    assert.equal(await page.$eval('.im-cell .m', (e) => e.textContent), '300×200 · 979 KB');
        await page.context().close();
  });

  test('more than 400 cells on screen keep all their thumbnails; past 400 the oldest unseen go', async () => {
    // A screen this size shows some 430 cells at once, the first one among them.
    const { page, mock } = await grid({ n: 1000, viewport: { width: 5800, height: 3600 } });
    await page.waitForFunction(() => document.querySelectorAll('.im-cell').length > 0);
    const cells = await page.$$eval('.im-cell', (els) => els.length);
    assert.ok(cells > 400, `${cells} cells`);
    const asked = () => mock.callsOf('img_thumb').map((c) => c.args.id);
    const askedFor = (id) => asked().filter((a) => a === id).length;
    const allShown = () => page.waitForFunction(() => {
      const imgs = document.querySelectorAll('.im-cell img');
      return imgs.length > 0 && [...imgs].every((i) => !i.hidden);
    }, null, { timeout: 20000 });
    await waitFor(() => asked().length >= cells, 'as many requests as cells', 20000);
    await later(300);
    assert.equal(askedFor(1), 1, 'the first cell asked once');
    assert.equal(new Set(asked()).size, asked().length, 'each asked once');
    assert.equal(asked().length, cells);
    await allShown();
    assert.equal((await stats(page)).thumbs, cells);

    // On a common screen, further down: from the first new thumbnail on, the cache holds 400
    // after each one, the oldest dropped, so the first cell is asked again once back in view.
    await page.setViewportSize({ width: 1260, height: 820 });
    await page.waitForFunction(() => document.querySelectorAll('.im-cell').length < 100);
    await page.evaluate(() => {
      window.__kept = [];
      new MutationObserver(() => window.__kept.push(IM.grid.stats().thumbs))
        .observe(IM.grid.el, { subtree: true, attributes: true, attributeFilter: ['src'] });
      IM.grid.el.scrollTop = 148 * 150;
    });
    await waitFor(() => asked().length > cells + 1, 'the thumbnails further down');
    await allShown();
    await later(100);
    const kept = await page.evaluate(() => window.__kept);
    assert.ok(kept.length > 1);
    assert.deepEqual(new Set(kept), new Set([400]), `kept after each thumbnail: ${kept}`);
    assert.equal(await page.evaluate(() => window.__liveUrls()), 400 + 2, 'released URLs of evicted thumbnails');
    assert.equal(askedFor(1), 1);
    await page.evaluate(() => { IM.grid.el.scrollTop = 0; });
    await waitFor(() => askedFor(1) === 2, 'the first thumbnail again');
    await page.context().close();
  });

  test('a failing thumbnail keeps the placeholder, shows the error, is not asked again until forgotten', async () => {
    const { page, mock } = await grid({ n: 1, thumb: () => { throw 'img.err.cut'; } });
    await waitFor(() => mock.callsOf('img_thumb').length === 1, 'the thumbnail');
    await page.waitForFunction(() => document.querySelector('.im-cell .m').textContent !== '979 KB');
    assert.equal(await page.$eval('.im-cell .m', (e) => e.textContent), 'Ảnh bị cắt cụt (tải hoặc chép chưa xong)');
    assert.equal(await page.$eval('.im-cell img', (e) => e.hidden), true);
    assert.equal((await page.evaluate(() => IM.test.items))[0].bad, 'img.err.cut');
    await page.evaluate(() => IM.grid.queue());
    await later(150);
    assert.equal(mock.callsOf('img_thumb').length, 1);
    // A run result replaces the error in the caption.
    await page.click('#im-run');
    await mock.emit('img-progress', { items: [{ id: 1, ok: true, err: '', out: '', inBytes: 1, outBytes: 2048, w: 1, h: 1, quality: 82 }], sum: summary({ total: 1, done: 1 }) });
    assert.equal(await page.$eval('.im-cell .m', (e) => e.textContent), '979 KB → 2 KB');
    await page.evaluate(() => IM.grid.forget([1]));
    await waitFor(() => mock.callsOf('img_thumb').length === 2, 'the thumbnail again');
    await page.context().close();
  });

  test('a thumbnail whose item was removed while the request was open is released, not kept', async () => {
    let release;
    const held = new Promise((r) => { release = r; });
    const { page, mock } = await grid({ n: 1, thumb: async () => { await held; return thumbBytes(10, 10); } });
    await waitFor(() => mock.callsOf('img_thumb').length === 1, 'the request');
    await page.click('#im-del');
    await page.waitForFunction(() => IM.test.items.length === 0);
    const urls = await page.evaluate(() => window.__liveUrls());
    release();
    await later(100);
    assert.equal((await stats(page)).thumbs, 0);
    assert.equal(await page.evaluate(() => window.__liveUrls()), urls);
    await page.context().close();
  });
});

describe('grid layout and keys', () => {
  let page;
  let mock;
  before(async () => { ({ page, mock } = await grid({ n: 23 })); });
  after(async () => { await page.context().close(); });

  const cols = () => page.evaluate(() => {
    const xs = new Set([...document.querySelectorAll('.im-cell:not(.is-spare)')].map((c) => c.style.transform.match(/translate\(([\d.]+)px/)[1]));
    return xs.size;
  });

  const widths = [[100, 1], [128, 1], [256, 1], [260, 2], [700, 5]];
  for (const [w, n] of widths) {
    test(`a grid ${w} px wide has ${n} column${n > 1 ? 's' : ''}`, async () => {
      // The width given is the grid's inner width, its scroll bar aside.
      await page.$eval('#im-grid', (e, px) => { e.style.flex = 'none'; e.style.width = px + (e.offsetWidth - e.clientWidth) + 'px'; }, w);
      await page.waitForFunction((k) => new Set([...document.querySelectorAll('.im-cell:not(.is-spare)')].map((c) => c.style.transform.split('px')[0])).size === k, n);
      assert.equal(await cols(), n);
    });
  }

  // [key, selection before (null: none), selection after]; 5 columns, 23 items.
  const keys = [
    ['ArrowLeft', null, 1], ['ArrowRight', null, 1], ['ArrowDown', null, 5], ['ArrowUp', null, 1],
    ['ArrowRight', 5, 6], ['ArrowLeft', 1, 1], ['ArrowDown', 21, 23], ['ArrowUp', 8, 3], ['ArrowRight', 23, 23],
  ];
  for (const [key, from, to] of keys) {
    test(`${key} from ${from === null ? 'no selection' : from} selects ${to}`, async () => {
      await page.evaluate((id) => IM.grid.select(id), from);
      await page.focus('#im-grid');
      await page.keyboard.press(key);
      assert.equal(await page.evaluate(() => IM.grid.sel), to);
      const sel = await page.$$eval('.im-cell.is-sel', (els) => els.length);
      assert.equal(sel, 1);
    });
  }

  test('a double click reveals only an image processed in the last run', async () => {
    await page.evaluate(() => IM.grid.el.scrollTop = 0);
    await page.click('#im-run');
    await mock.emit('img-progress', { items: [{ id: 2, ok: true, err: '', out: '/o/2.webp', inBytes: 1, outBytes: 1, w: 1, h: 1, quality: 1 }], sum: summary({ total: 23, done: 1 }) });
    await mock.emit('img-done', { ok: true, sum: summary({ total: 23, done: 1 }) });
    // A spare cell waits hidden with the last photo it showed: only shown cells count.
    const cellOf = (id) => page.locator('.im-cell:not(.is-spare)', { hasText: `p${String(id).padStart(5, '0')}.jpg` });
    await cellOf(1).dblclick();
    await later(50);
    assert.equal(mock.callsOf('img_reveal').length, 0);
    await cellOf(2).dblclick();
    await waitFor(() => mock.callsOf('img_reveal').length === 1, 'img_reveal');
    assert.deepEqual(mock.callsOf('img_reveal')[0].args, { id: 2 });
  });
});

describe('grid repaints', () => {
  test('a progress event touching 100 items repaints only their visible cells', async () => {
    const { page, mock } = await grid({ n: 400 });
    await page.click('#im-run');
    await page.waitForFunction(() => IM.grid.stats().thumbs >= 10);
    await later(200);
    await page.evaluate(() => {
      window.__touched = new Set();
      new MutationObserver((list) => {
        for (const m of list) {
          const c = (m.target.nodeType === 1 ? m.target : m.target.parentElement).closest('.im-cell');
          if (c) window.__touched.add(c.querySelector('.n').textContent);
        }
      }).observe(IM.grid.el, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    const ids = Array.from({ length: 100 }, (_, i) => 1 + i * 3);
    const items = ids.map((id) => ({ id, ok: true, err: '', out: '', inBytes: 1, outBytes: 1024, w: 1, h: 1, quality: 82 }));
    await mock.emit('img-progress', { items, sum: summary({ total: 400, done: 100 }) });
    const r = await page.evaluate(() => ({
      touched: [...window.__touched].sort(),
      expect: [...document.querySelectorAll('.im-cell:not(.is-spare)')].filter((c) => c.dataset.st === 'ok').map((c) => c.querySelector('.n').textContent).sort(),
    }));
    assert.ok(r.expect.length >= 5);
    assert.deepEqual(r.touched, r.expect);
    await page.context().close();
  });
});
