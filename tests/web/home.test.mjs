// The home page against a stand-in image list: adding by picker and by drop, removing and
// clearing, the run and its events in either order, stop, the overwrite and close questions,
// storing the work options, markup in file names, and the screenshots of the page.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch, openPage, screenshot, waitFor } from './harness.mjs';
import { editOps, imageBackEnd, paths, summary, workSettings, wooOpts } from './images.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

async function home(opts = {}) {
  const be = imageBackEnd();
  const r = await openPage(browser, {
    ...opts, settings: workSettings(opts.settings),
    handlers: { ...be.handlers, ...(opts.handlers || {}) },
  });
  await waitFor(() => r.mock.callsOf('img_presets').length > 0, 'the first settings record');
  await r.page.waitForFunction(() => IM.ops.work !== null);
  return { ...r, be };
}

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const shown = (page, sel) => page.$eval(sel, (e) => !e.hidden && e.getClientRects().length > 0);
const toast = (page) => page.$eval('#core-toast', (e) => (e.classList.contains('is-on') ? e.textContent : ''));
const clearToast = (page) => page.$eval('#core-toast', (e) => { e.classList.remove('is-on'); e.textContent = ''; });
const add = (page, list) => page.evaluate((l) => IM.test.add(l), list);
const phase = (page) => page.evaluate(() => IM.test.phase);

describe('home page, empty', () => {
  test('shows the drop zone, hides the list and disables Run', async () => {
    const { page, mock } = await home();
    assert.equal(await page.$eval('#im-hero', (e) => e.classList.contains('is-empty')), true);
    assert.equal(await text(page, '#im-hero-t'), 'Kéo ảnh hoặc cả thư mục vào đây');
    for (const sel of ['#im-grid', '#im-tools', '#im-pv', '#im-clear', '#im-stop', '#im-open', '#im-prog']) {
      assert.equal(await shown(page, sel), false, sel);
    }
    assert.equal(await page.$eval('#im-run', (e) => e.disabled), true);
    assert.equal(await text(page, '#im-run-t'), 'Chạy');
    // A click on the block picks images; a click on a button only does that button's work.
    await page.click('#im-hero-t');
    await waitFor(() => mock.callsOf('img_pick').length === 1, 'the picker');
    await page.click('#im-add-dir');
    await waitFor(() => mock.callsOf('img_pick').length === 2, 'the folder picker');
    await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(mock.callsOf('img_pick').map((c) => c.args), [{ kind: 'images' }, { kind: 'folder' }]);
    await page.context().close();
  });

  test('picked paths are added; a picker error counts as cancelled', async () => {
    let fail = true;
    const { page, mock } = await home({
      handlers: { img_pick: () => { if (fail) throw 'img.err.io|gone'; return ['/a/x.jpg', '/a/y.png']; } },
    });
    await page.click('#im-add');
    await waitFor(() => mock.callsOf('img_pick').length === 1, 'the picker');
    await new Promise((r) => setTimeout(r, 50));
    assert.equal(mock.callsOf('img_add').length, 0);
    fail = false;
    await page.click('#im-add');
    await waitFor(() => mock.callsOf('img_add').length === 1, 'img_add');
    assert.deepEqual(mock.callsOf('img_add')[0].args, { paths: ['/a/x.jpg', '/a/y.png'] });
    await page.waitForFunction(() => IM.test.items.length === 2);
    assert.equal(await text(page, '#im-hero-t'), '2 ảnh sẵn sàng');
    assert.equal(await text(page, '#im-run-t'), 'Chạy 2 ảnh');
    await page.context().close();
  });
});

describe('home page, adding and removing', () => {
  let page;
  let mock;
  let be;
  before(async () => { ({ page, mock, be } = await home()); });
  after(async () => { await page.context().close(); });

  const cases = [
    ['new images with other files', ['/d/a.jpg', '/d/b.jpg', '/d/notes.txt', '/d/c.doc'], 2, 'Đã bỏ qua 2 file không phải ảnh'],
    ['only images already listed', ['/d/a.jpg'], 0, 'Các ảnh này đã có trong danh sách'],
    ['only other files', ['/d/readme.md'], 0, 'Không có file ảnh nào'],
    ['new images only', ['/d/c.png'], 1, ''],
  ];
  for (const [what, list, fresh, note] of cases) {
    test(`adding ${what}`, async () => {
      await clearToast(page);
      const before = (await page.evaluate(() => IM.test.items)).length;
      await add(page, list);
      assert.equal((await page.evaluate(() => IM.test.items)).length, before + fresh);
      assert.equal(await toast(page), note);
    });
  }

  test('the first item is selected and the list is shown', async () => {
    assert.equal(await page.evaluate(() => IM.grid.sel), 1);
    assert.equal(await shown(page, '#im-grid'), true);
    assert.equal(await text(page, '#im-hero-t'), '3 ảnh sẵn sàng');
    assert.equal(await shown(page, '#im-clear'), true);
    assert.equal(await text(page, '#im-filter [data-v="all"]'), 'Tất cả 3');
    assert.equal(await shown(page, '#im-filter [data-v="ok"]'), false);
  });

  test('an add error is shown and changes nothing', async () => {
    mock.handlers.img_add = () => { throw 'img.err.busy'; };
    await add(page, ['/d/z.jpg']);
    assert.equal(await toast(page), 'Đang xử lý ảnh, đợi xong hoặc bấm Dừng');
    assert.equal((await page.evaluate(() => IM.test.items)).length, 3);
    mock.handlers.img_add = be.handlers.img_add;
  });

  test('removing the last item of the view selects the one before it', async () => {
    await page.evaluate(() => IM.grid.select(3));
    await page.click('#im-del');
    await page.waitForFunction(() => IM.test.items.length === 2);
    assert.deepEqual(mock.callsOf('img_remove').at(-1).args, { ids: [3] });
    assert.equal(await page.evaluate(() => IM.grid.sel), 2);
  });

  test('the Delete key on the grid removes the selection and takes the next one', async () => {
    await page.evaluate(() => IM.grid.select(1));
    await page.focus('#im-grid');
    await page.keyboard.press('Delete');
    await page.waitForFunction(() => IM.test.items.length === 1);
    assert.equal(await page.evaluate(() => IM.grid.sel), 2);
  });

  test('a refused removal keeps the item', async () => {
    mock.handlers.img_remove = () => { throw 'img.err.busy'; };
    await page.click('#im-del');
    await waitFor(async () => (await toast(page)) !== '', 'the toast');
    assert.equal((await page.evaluate(() => IM.test.items)).length, 1);
    mock.handlers.img_remove = be.handlers.img_remove;
  });

  test('removing the only item leaves no selection', async () => {
    await page.click('#im-del');
    await page.waitForFunction(() => IM.test.items.length === 0);
    assert.equal(await page.evaluate(() => IM.grid.sel), null);
    assert.equal(await page.$eval('#im-hero', (e) => e.classList.contains('is-empty')), true);
  });

  test('clearing empties the list after the back end agreed', async () => {
    await add(page, ['/e/1.jpg', '/e/2.jpg']);
    mock.handlers.img_clear = () => { throw 'img.err.busy'; };
    await page.click('#im-clear');
    await waitFor(async () => (await toast(page)) !== '', 'the toast');
    assert.equal((await page.evaluate(() => IM.test.items)).length, 2);
    mock.handlers.img_clear = be.handlers.img_clear;
    await page.click('#im-clear');
    await page.waitForFunction(() => IM.test.items.length === 0);
    assert.equal(await page.evaluate(() => IM.grid.sel), null);
    assert.equal(await page.evaluate(() => IM.grid.stats().thumbs), 0);
  });
});

describe('home page, dropping', () => {
  let page;
  let mock;
  before(async () => { ({ page, mock } = await home()); });
  after(async () => { await page.context().close(); });

  test('the overlay shows only over a list that is not empty', async () => {
    await mock.emit('drag-enter', { paths: ['/x/a.jpg'] });
    assert.equal(await shown(page, '#im-drop'), false);
    await add(page, ['/x/a.jpg']);
    await mock.emit('drag-enter', { paths: ['/x/b.jpg'] });
    assert.equal(await shown(page, '#im-drop'), true);
    await mock.emit('drag-leave', null);
    assert.equal(await shown(page, '#im-drop'), false);
  });

  test('a dropped preset file is imported first, then the images are added', async () => {
    await mock.emit('drag-enter', { paths: [] });
    await mock.emit('drag-drop', { paths: ['/x/Shop.MIRVOIMAGE', '/x/b.jpg'] });
    await waitFor(() => mock.callsOf('img_add').length === 2, 'img_add');
    assert.equal(await shown(page, '#im-drop'), false);
    const order = mock.calls.filter((c) => c.cmd === 'img_preset_import' || c.cmd === 'img_add').map((c) => [c.cmd, c.args]);
    assert.deepEqual(order.slice(-2), [['img_preset_import', { path: '/x/Shop.MIRVOIMAGE' }], ['img_add', { paths: ['/x/b.jpg'] }]]);
  });

  test('a dropped preset file alone adds nothing', async () => {
    await mock.emit('drag-drop', { paths: ['/x/other.mirvoimage'] });
    await waitFor(() => mock.callsOf('img_preset_import').length === 2, 'the import');
    await new Promise((r) => setTimeout(r, 50));
    assert.equal(mock.callsOf('img_add').length, 2);
  });

  test('during a run a drop only tells that the run is busy', async () => {
    await page.click('#im-run');
    await page.waitForFunction(() => IM.test.phase === 'run');
    await clearToast(page);
    await mock.emit('drag-enter', { paths: ['/x/c.jpg'] });
    assert.equal(await shown(page, '#im-drop'), false);
    await mock.emit('drag-drop', { paths: ['/x/c.jpg'] });
    assert.equal(await toast(page), 'Đang xử lý ảnh, đợi xong hoặc bấm Dừng');
    assert.equal(mock.callsOf('img_add').length, 2);
    for (const sel of ['#im-add', '#im-add-dir', '#im-clear']) assert.equal(await shown(page, sel), false, sel);
    assert.equal(await page.$eval('#im-del', (e) => e.disabled), true);
    await page.focus('#im-grid');
    await page.keyboard.press('Delete');
    await new Promise((r) => setTimeout(r, 50));
    assert.equal(mock.callsOf('img_remove').length, 0);
  });
});

describe('home page, running', () => {
  const progress = (items, sum) => ({ items, sum });
  const ok = (id, outBytes) => ({ id, ok: true, err: '', out: `/out/${id}.webp`, inBytes: 1_000_000, outBytes, w: 1000, h: 1000, quality: 82 });
  const bad = (id, err) => ({ id, ok: false, err, out: '', inBytes: 0, outBytes: 0, w: 0, h: 0, quality: 0 });

  for (const order of ['the reply first', 'the events first']) {
    test(`a run whose ${order.replace('the ', '')} arrive first ends done`, async () => {
      let release;
      const held = new Promise((r) => { release = r; });
      const { page, mock } = await home({
        handlers: {
          img_run: async (args, m) => {
            if (order === 'the events first') {
              await m.emit('img-progress', progress([ok(1, 200_000), bad(2, 'img.err.io|disk <b>x</b>')], summary({ done: 1, failed: 1, inBytes: 1_000_000, outBytes: 200_000 })));
              await m.emit('img-done', { ok: true, sum: summary({ done: 1, failed: 1, inBytes: 1_000_000, outBytes: 200_000, ms: 1234 }) });
            } else {
              await held;
            }
            return 2;
          },
        },
      });
      await add(page, ['/r/a.jpg', '/r/b.jpg']);
      await page.click('#im-run');
      if (order === 'the reply first') {
        await page.waitForFunction(() => IM.test.phase === 'run');
        assert.equal(await text(page, '#im-hero-t'), 'Đang xử lý 0 / 2');
        assert.equal(await text(page, '#im-hero-s'), 'Đang bắt đầu…');
        assert.equal(await text(page, '#im-run-t'), 'Đang xử lý…');
        release();
        await waitFor(async () => (await mock.callsOf('img_run').length) === 1, 'img_run');
        await mock.emit('img-progress', progress([ok(1, 200_000)], summary({ done: 1, inBytes: 1_000_000, outBytes: 200_000 })));
        assert.equal(await text(page, '#im-hero-t'), 'Đang xử lý 1 / 2');
        assert.equal(await page.$eval('#im-prog > i', (e) => e.style.transform), 'scaleX(0.5)');
        await mock.emit('img-progress', progress([bad(2, 'img.err.io|disk <b>x</b>')], summary({ done: 1, failed: 1, inBytes: 1_000_000, outBytes: 200_000 })));
        await mock.emit('img-done', { ok: true, sum: summary({ done: 1, failed: 1, inBytes: 1_000_000, outBytes: 200_000, ms: 1234 }) });
      }
      await page.waitForFunction(() => IM.test.phase === 'done');
      await new Promise((r) => setTimeout(r, 30));
      assert.equal(await phase(page), 'done');
      const call = mock.callsOf('img_run')[0].args;
      assert.deepEqual(call, { opts: wooOpts(), dest: { mode: 'sub', sub: 'anh-da-xu-ly', folder: '' }, threads: 0 });
      assert.equal(await text(page, '#im-hero-t'), 'Xong 1 / 2 ảnh');
      assert.equal(await text(page, '#im-hero-s'), '977 KB → 196 KB (nhỏ hơn 80%) · 1 ảnh lỗi · 1,2 giây');
      assert.equal(await shown(page, '#im-open'), true);
      assert.equal(await shown(page, '#im-stop'), false);
      assert.equal(await page.$eval('#im-run', (e) => e.disabled), false);
      assert.equal(await text(page, '#im-filter [data-v="ok"]'), 'Xong 1');
      assert.equal(await text(page, '#im-filter [data-v="err"]'), 'Lỗi 1');
      assert.equal(await toast(page), '1 ảnh lỗi');
      const cells = await page.$$eval('.im-cell', (els) => els.map((e) => [e.dataset.st, e.querySelector('.m').textContent]));
      assert.deepEqual(cells.sort(), [['err', 'Lỗi đọc ghi file: disk <b>x</b>'], ['ok', '979 KB → 196 KB']]);
      await page.click('#im-open');
      await waitFor(() => mock.callsOf('img_reveal').length === 1, 'img_reveal');
      assert.deepEqual(mock.callsOf('img_reveal')[0].args, { id: null });
      // The filter shows only the failed image.
      await page.click('#im-filter [data-v="err"]');
      await page.waitForFunction(() => IM.grid.view.length === 1 && IM.grid.view[0].st === 'err');
      await page.context().close();
    });
  }

  const refusals = [
    ['a refused run', { img_run: () => { throw 'img.err.busy'; } }, null, 'Đang xử lý ảnh, đợi xong hoặc bấm Dừng'],
    ['a run whose options are refused', {}, { ok: false, err: 'img.err.field|crop' }, 'Giá trị không hợp lệ ở phần "crop"'],
  ];
  for (const [what, handlers, done, note] of refusals) {
    test(`${what} returns to idle without a summary`, async () => {
      const { page, mock } = await home({ handlers });
      await add(page, ['/r/a.jpg']);
      await page.click('#im-run');
      await waitFor(() => mock.callsOf('img_run').length === 1, 'img_run');
      if (done) await mock.emit('img-done', done);
      await page.waitForFunction(() => IM.test.phase === 'idle');
      assert.equal(await page.evaluate(() => IM.test.sum), null);
      assert.equal(await text(page, '#im-hero-t'), '1 ảnh sẵn sàng');
      await waitFor(async () => (await toast(page)) === note, `the toast ${note}`);
      await page.context().close();
    });
  }

  test('Stop sends img_stop, says so at once, and the run ends stopped', async () => {
    const { page, mock } = await home();
    await add(page, ['/s/a.jpg', '/s/b.jpg', '/s/c.jpg']);
    await page.click('#im-run');
    await mock.emit('img-progress', progress([ok(1, 100_000)], summary({ total: 3, done: 1, inBytes: 1_000_000, outBytes: 100_000 })));
    await page.click('#im-stop');
    assert.equal(await text(page, '#im-hero-s'), 'Đang dừng…');
    await waitFor(() => mock.callsOf('img_stop').length === 1, 'img_stop');
    await mock.emit('img-done', { ok: true, sum: summary({ total: 3, done: 1, stopped: true, inBytes: 1_000_000, outBytes: 100_000, ms: 400 }) });
    assert.equal(await text(page, '#im-hero-t'), 'Đã dừng: 1 / 3 ảnh');
    await page.context().close();
  });

  test('an overwrite asks first; after it the grid shows old and new sizes and reloads thumbnails', async () => {
    const { page, mock } = await home();
    await add(page, ['/o/a.jpg', '/o/b.jpg']);
    await page.waitForFunction(() => IM.grid.stats().thumbs === 2);
    await page.evaluate(() => IM.ops.set(IM.ops.work, { mode: 'overwrite', sub: 'anh-da-xu-ly', folder: '' }));
    await page.click('#im-run');
    await page.waitForSelector('#im-dlg[open]');
    assert.equal(await text(page, '#im-dlg-t'), 'Ghi đè 2 ảnh gốc?');
    await page.click('#im-dlg-no');
    await new Promise((r) => setTimeout(r, 50));
    assert.equal(mock.callsOf('img_run').length, 0);
    assert.equal(await phase(page), 'idle');
    await page.click('#im-run');
    await page.click('#im-dlg-ok');
    await waitFor(() => mock.callsOf('img_run').length === 1, 'img_run');
    assert.equal(mock.callsOf('img_run')[0].args.dest.mode, 'overwrite');
    const thumbsBefore = mock.callsOf('img_thumb').length;
    const size = (await page.evaluate(() => IM.test.items))[0].size;
    await mock.emit('img-progress', progress([ok(1, 300_000)], summary({ done: 1, inBytes: size, outBytes: 300_000 })));
    await mock.emit('img-done', { ok: true, sum: summary({ done: 1, inBytes: size, outBytes: 300_000, ms: 10 }) });
    const it = (await page.evaluate(() => IM.test.items))[0];
    assert.equal(it.size0, size);
    assert.equal(it.size, 300_000);
    await waitFor(() => mock.callsOf('img_thumb').length === thumbsBefore + 1, 'the thumbnail again');
    assert.deepEqual(mock.callsOf('img_thumb').at(-1).args, { id: 1 });
    const cap = await page.$$eval('.im-cell[data-st="ok"] .m', (els) => els.map((e) => e.textContent));
    assert.deepEqual(cap, ['979 KB → 293 KB']);
    await page.context().close();
  });
});

describe('home page, questions and settings', () => {
  test('the close question: cancel keeps the run, confirm quits', async () => {
    const { page, mock } = await home();
    await add(page, ['/q/a.jpg']);
    await page.click('#im-run');
    await waitFor(() => mock.callsOf('img_run').length === 1, 'img_run');
    await mock.emit('img-close-ask', null);
    await page.waitForSelector('#im-dlg[open]');
    assert.equal(await text(page, '#im-dlg-t'), 'Đang xử lý ảnh, tắt luôn?');
    assert.equal(await page.$eval('#im-dlg-i', (e) => e.hidden), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'im-dlg-no');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('im-dlg').open);
    await new Promise((r) => setTimeout(r, 50));
    assert.equal(mock.callsOf('img_quit').length, 0);
    assert.equal(mock.callsOf('img_stop').length, 0);
    assert.equal(await phase(page), 'run');
    await mock.emit('img-close-ask', null);
    await page.click('#im-dlg-ok');
    await waitFor(() => mock.callsOf('img_quit').length === 1, 'img_quit');
    await page.context().close();
  });

  test('the question with an input answers the trimmed text; a second question cancels the first', async () => {
    const { page } = await home();
    const first = page.evaluate(() => IM.home.ask('A', '', 'OK', ' old '));
    await page.waitForSelector('#im-dlg[open]');
    assert.equal(await page.$eval('#im-dlg-p', (e) => e.hidden), true);
    const second = page.evaluate(() => IM.home.ask('B', 'text', 'Go', ''));
    assert.equal(await first, null);
    await page.fill('#im-dlg-i', '  new name  ');
    await page.press('#im-dlg-i', 'Enter');
    assert.equal(await second, 'new name');
    await page.context().close();
  });

  test('edits are stored once, 500 ms after the last one', async () => {
    const { page, mock } = await home();
    const stores = () => mock.callsOf('settings_set').filter((c) => c.args.patch.app && c.args.patch.app.work);
    for (const q of [70, 71, 72]) {
      await editOps(page, `work.out.quality = ${q};`);
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(stores().length, 0);
    await waitFor(() => stores().length === 1, 'the store', 2000);
    const app = stores()[0].args.patch.app;
    assert.equal(app.work.out.quality, 72);
    assert.deepEqual(app.dest, { mode: 'sub', sub: 'anh-da-xu-ly', folder: '' });
    assert.equal(app.preset, 'woo');
    await new Promise((r) => setTimeout(r, 600));
    assert.equal(stores().length, 1);
    await page.context().close();
  });

  const starts = [
    ['a stored overwrite starts as a subfolder', { preset: 'woo', work: { ...wooOpts(), out: { ...wooOpts().out, quality: 50 } }, dest: { mode: 'overwrite', sub: 'x', folder: '' }, threads: 0 }, 50, { mode: 'sub', sub: 'x', folder: '' }],
    ['damaged work options take the first preset', { preset: '', work: { order: ['crop'] }, dest: { mode: 'folder', sub: '', folder: '/o' }, threads: 0 }, 82, { mode: 'sub', sub: 'anh-da-xu-ly', folder: '' }],
  ];
  for (const [what, app, quality, dest] of starts) {
    test(what, async () => {
      const { page } = await home({ settings: { app } });
      assert.equal(await page.evaluate(() => IM.ops.work.out.quality), quality);
      assert.deepEqual(await page.evaluate(() => IM.ops.dest), dest);
      await page.context().close();
    });
  }
});

describe('home page, language', () => {
  test('a language switch rewrites the summary, the filter bar, the run button and the captions', async () => {
    const { page, mock } = await home({ handlers: { img_thumb: () => { throw 'img.err.cut'; } } });
    await add(page, ['/l/a.jpg', '/l/b.jpg']);
    await page.waitForFunction(() => [...document.querySelectorAll('.im-cell .m')].every((e) => e.textContent.startsWith('Ảnh')));
    assert.equal(await text(page, '#im-hero-s'), 'Tổng 1,91 MB');
    mock.settings = { ...mock.settings, lang: 'en' };
    await mock.emit('settings-changed', mock.settings);
    await page.waitForFunction(() => document.getElementById('im-hero-t').textContent === '2 images ready');
    assert.equal(await text(page, '#im-hero-s'), 'Total 1.91 MB');
    assert.equal(await text(page, '#im-run-t'), 'Run 2 images');
    assert.equal(await text(page, '#im-filter [data-v="all"]'), 'All 2');
    assert.deepEqual(await page.$$eval('.im-cell .m', (els) => els.map((e) => e.textContent)),
      ['Truncated image (incomplete download or copy)', 'Truncated image (incomplete download or copy)']);
    await page.context().close();
  });
});

describe('home page, names that are markup', () => {
  test('file names show literally and nothing runs', async () => {
    const evil = '/m/<img src=x onerror="window.__ran=1">.jpg';
    const { page, mock } = await home({ handlers: { img_thumb: () => { throw 'img.err.io|<img src=y onerror="window.__ran=2">'; } } });
    await add(page, [evil, '/m/<svg onload="window.__ran=3">.png']);
    await waitFor(() => mock.callsOf('img_thumb').length === 2, 'the thumbnails');
    await page.waitForFunction(() => document.querySelectorAll('.im-cell .m').length === 2 &&
      [...document.querySelectorAll('.im-cell .m')].every((e) => e.textContent.startsWith('Lỗi đọc ghi file')));
    const names = await page.$$eval('.im-cell .n', (els) => els.map((e) => e.textContent));
    assert.deepEqual(names.sort(), ['<img src=x onerror="window.__ran=1">.jpg', '<svg onload="window.__ran=3">.png']);
    assert.equal(await text(page, '#im-pv-name'), '<img src=x onerror="window.__ran=1">.jpg');
    assert.equal(await page.$$eval('#im-grid img, #im-grid script, #im-grid svg', (els) => els.filter((e) => !e.closest('.im-th, .b')).length), 0);
    assert.equal(await page.$$eval('.im-cell .m', (els) => els[0].textContent), 'Lỗi đọc ghi file: <img src=y onerror="window.__ran=2">');
    await new Promise((r) => setTimeout(r, 50));
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(page.errors.filter((e) => !/Failed to load resource/.test(e)), []);
    await page.context().close();
  });
});

describe('home page screenshots', () => {
  for (const theme of ['dark', 'light']) {
    test(`empty, with images, during and after a run in the ${theme} theme`, async () => {
      const { page, mock } = await home({ settings: { theme }, colorScheme: theme });
      await screenshot(page, `home-${theme}-empty`);
      await add(page, paths(14, '/Ảnh/Shop'));
      await page.waitForFunction(() => IM.grid.stats().thumbs >= 10 && IM.test.info !== null);
      await screenshot(page, `home-${theme}-images`);
      await page.click('#im-run');
      const ids = (await page.evaluate(() => IM.test.items)).map((it) => it.id);
      const res = ids.slice(0, 6).map((id, i) => (i === 4
        ? { id, ok: false, err: 'img.err.cut', out: '', inBytes: 0, outBytes: 0, w: 0, h: 0, quality: 0 }
        : { id, ok: true, err: '', out: '', inBytes: 1_000_000, outBytes: 150_000, w: 1000, h: 1000, quality: 82 }));
      await mock.emit('img-progress', { items: res, sum: summary({ total: 14, done: 5, failed: 1, inBytes: 5_000_000, outBytes: 750_000 }) });
      await screenshot(page, `home-${theme}-running`);
      await mock.emit('img-done', { ok: true, sum: summary({ total: 14, done: 5, failed: 1, inBytes: 5_000_000, outBytes: 750_000, stopped: true, ms: 5321 }) });
      await screenshot(page, `home-${theme}-done`);
      await page.context().close();
    });
  }
});

describe('home page, loaded again', () => {
  const ok = (id, outBytes) => ({ id, ok: true, err: '', out: `/out/${id}.webp`, inBytes: 1_000_000, outBytes, w: 1000, h: 1000, quality: 82 });
  const listed = [1, 2, 3].map((id) => ({ id, name: `p${id}.jpg`, rel: `p${id}.jpg`, path: `/r/p${id}.jpg`, size: 900_000 + id }));
  const sum1 = summary({ total: 3, done: 1, inBytes: 1_000_000, outBytes: 200_000 });
  const sum2 = summary({ total: 3, done: 2, inBytes: 2_000_000, outBytes: 400_000 });
  const running = (results, sum) => ({ running: true, total: 3, overwrite: false, items: results, sum, done: null });
  const doneSum = summary({ total: 3, done: 3, inBytes: 3_000_000, outBytes: 600_000, ms: 2500 });

  // [what, the answers of img_state in turn, an event sent while the first answer is held,
  //  phase, hero title, results known, img_state calls]
  const cases = [
    ['a run going on', [running([ok(1, 200_000)], sum1)], null,
      'run', 'Đang xử lý 1 / 3', 1, 1],
    ['a run that ended meanwhile', [{ ...running([ok(1, 200_000), ok(2, 200_000), ok(3, 200_000)], doneSum), running: false, done: { ok: true, sum: doneSum } }], null,
      'done', 'Xong 3 / 3 ảnh', 3, 1],
    ['a result told while the answer was on its way', [running([ok(1, 200_000)], sum1), running([ok(1, 200_000), ok(2, 200_000)], sum2)],
      ['img-progress', { items: [ok(2, 200_000)], sum: sum2 }], 'run', 'Đang xử lý 2 / 3', 2, 2],
  ];
  for (const [what, answers, during, wantPhase, title, known, asked] of cases) {
    test(`takes over the back end's list and ${what}`, async () => {
      let n = 0;
      const { page, mock } = await home({
        handlers: {
          img_state: async (args, m) => {
            const answer = answers[Math.min(n++, answers.length - 1)];
            if (n === 1 && during) await m.emit(during[0], during[1]);
            return { items: listed, run: answer };
          },
        },
      });
      await waitFor(() => mock.callsOf('img_state').length === asked, 'img_state');
      await page.waitForFunction((w) => IM.test.phase === w, wantPhase);
      await new Promise((r) => setTimeout(r, 50));
      assert.equal(mock.callsOf('img_state').length, asked);
      const items = await page.evaluate(() => IM.test.items);
      assert.deepEqual(items.map((it) => it.id), [1, 2, 3]);
      assert.equal(items.filter((it) => it.st === 'ok').length, known);
      assert.equal(await text(page, '#im-hero-t').then((t) => t.startsWith(title)), true, await text(page, '#im-hero-t'));
      assert.equal(await toast(page), '');
      if (wantPhase === 'run') {
        // The run's end still reaches the page.
        await mock.emit('img-done', { ok: true, sum: doneSum });
        assert.equal(await phase(page), 'done');
        assert.deepEqual(await page.evaluate(() => IM.test.sum), doneSum);
      }
      await screenshot(page, `home-loaded-again-${wantPhase}-${asked}`);
      await page.context().close();
    });
  }
});
