// The preset select of the home page and the presets page: marking when the options differ,
// taking, saving, removing with the question, export, import, the built-in names in the current
// language, and preset names that are markup. Screenshots of the presets page in both themes.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch, openPage, screenshot, waitFor } from './harness.mjs';
import { defaultDest, defaultOpts, homeDuties, presetHandlers } from './opts_fixture.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

async function open(store, opts = {}) {
  const { page, mock } = await openPage(browser, {
    settings: { app: { preset: 'woo', work: defaultOpts(), dest: defaultDest(), threads: 0 }, ...(opts.settings || {}) },
    handlers: { ...presetHandlers(store), img_pick: () => store.picks?.shift() ?? [] },
    colorScheme: opts.colorScheme,
    info: opts.info,
  });
  page.setDefaultTimeout(3000);
  await homeDuties(page, defaultOpts(), defaultDest());
  await page.evaluate(() => { for (const c of document.querySelectorAll('.im-op')) c.classList.add('is-open'); });
  return { page, mock };
}

const selected = (page) => page.$eval('#im-preset', (s) => [s.value, s.selectedOptions[0] ? s.selectedOptions[0].textContent : null]);
const toastText = (page) => page.$eval('#core-toast', (e) => (e.classList.contains('is-on') ? e.textContent : ''));
const clearToast = (page) => page.$eval('#core-toast', (e) => { e.classList.remove('is-on'); e.textContent = ''; });
const waitToast = (page, want) => waitFor(async () => (await toastText(page)) === want, `the toast "${want}"`);
const tiles = (page, box) => page.$$eval(`#${box} .im-pre`, (els) => els.map((e) => [e.dataset.id, e.querySelector('.im-pre-n').textContent]));
const slide = (page, key, v) => page.$eval(`[data-k="${key}"]`, (el, x) => {
  el.value = x;
  el.dispatchEvent(new Event('input', { bubbles: true }));
}, v);
const work = (page) => page.evaluate(() => window.IM.ops.work);

describe('preset select', () => {
  let page;
  let mock;
  const store = { user: [{ id: 'u1', name: 'Shop', builtin: false, opts: defaultOpts() }] };
  before(async () => { ({ page, mock } = await open(store)); });
  after(async () => { await page.context().close(); });

  test('holds the hidden custom entry, the user\'s group and the built-in group; the current preset shows', async () => {
    const shape = await page.$eval('#im-preset', (s) => Array.from(s.children).map((c) => (c.tagName === 'OPTION'
      ? ['option', c.value, c.textContent, c.hidden]
      : [c.label, Array.from(c.children).map((o) => [o.value, o.textContent])])));
    assert.deepEqual(shape, [
      ['option', '', 'Tuỳ chỉnh', true],
      ['Mẫu của tôi', [['u1', 'Shop']]],
      ['Mẫu có sẵn', [['woo', 'Ảnh sản phẩm WooCommerce 1000x1000 WebP'], ['banner', 'Banner web 1920'],
        ['zalo', 'Nén gửi Zalo'], ['facebook', 'Ảnh Facebook 1080x1350']]],
    ]);
    assert.deepEqual(await selected(page), ['woo', 'Ảnh sản phẩm WooCommerce 1000x1000 WebP']);
  });

  // [what is edited, the select shows the preset afterwards]
  const edits = [
    ['the crop ratio while cropping is off', (p) => p.click('#im-ratio [data-r="16:9"]'), true],
    ['the sharpness while adjusting is off', (p) => slide(p, 'adjust.sharpen', '55'), true],
    ['the destination', (p) => p.fill('[data-k="dest.sub"]', 'khac'), true],
    ['the quality', (p) => slide(p, 'out.quality', '70'), false],
    ['the order', (p) => p.evaluate(() => {
      const w = window.IM.ops.work;
      w.order = ['resize', 'crop', 'adjust', 'logo'];
      window.IM.ops.set(w);
      window.IM.presets.mark();
    }), false],
    ['the orientation switch', (p) => p.click('[data-op="orient"] .core-switch'), false],
    ['the colour handling', (p) => p.click('[data-seg="meta.color"] [data-v="keep"]'), false],
    ['a setting of a switched-on step', (p) => p.fill('[data-op="resize"] [data-if="resize.mode=box"] [data-k="resize.w"]', '999'), false],
  ];
  for (const [what, edit, clean] of edits) {
    test(`editing ${what} ${clean ? 'keeps the preset' : 'shows "custom"'}, and it comes back when set back`, async () => {
      await page.evaluate((w) => { window.IM.ops.set(w); window.IM.presets.cur = 'woo'; window.IM.presets.mark(); }, defaultOpts());
      await edit(page);
      assert.deepEqual(await selected(page), clean ? ['woo', 'Ảnh sản phẩm WooCommerce 1000x1000 WebP'] : ['', 'Tuỳ chỉnh']);
      await page.evaluate((w) => {
        const now = window.IM.ops.work;
        window.IM.ops.set(w, now.dest);
        window.IM.presets.mark();
      }, defaultOpts());
      assert.deepEqual((await selected(page))[0], 'woo');
    });
  }

  test('the same options in another key order count as the preset', async () => {
    const w = defaultOpts();
    const reordered = Object.fromEntries(Object.entries(w).reverse().map(([k, v]) => [k,
      v && typeof v === 'object' && !Array.isArray(v) ? Object.fromEntries(Object.entries(v).reverse()) : v]));
    await page.evaluate((x) => { window.IM.ops.set(x); window.IM.presets.mark(); }, reordered);
    assert.equal((await selected(page))[0], 'woo');
  });

  test('choosing a preset takes its options, keeps the destination and stores them after 500 ms', async () => {
    await page.fill('[data-k="dest.sub"]', 'ra');
    const before = mock.callsOf('settings_set').length;
    await page.selectOption('#im-preset', 'banner');
    const w = await work(page);
    assert.deepEqual([w.resize.mode, w.resize.w], ['width', 1920]);
    assert.equal((await page.evaluate(() => window.IM.ops.dest)).sub, 'ra');
    assert.equal(await page.textContent('[data-op="resize"] .im-op-s'), 'Rộng 1920 px');
    assert.deepEqual(await selected(page), ['banner', 'Banner web 1920']);
    await waitFor(() => mock.callsOf('settings_set').length > before, 'the settings store');
    const patch = mock.callsOf('settings_set').at(-1).args.patch.app;
    assert.equal(patch.preset, 'banner');
    assert.equal(patch.work.resize.w, 1920);
    assert.equal(patch.dest.sub, 'ra');
  });

  test('taking a preset without a watermark keeps the chosen logo file, switched off', async () => {
    store.picks = [['/home/u/logo.png']];
    await page.click('[data-op="logo"] .core-switch');
    await waitFor(async () => (await work(page)).logo.path === '/home/u/logo.png', 'the logo');
    await page.selectOption('#im-preset', 'zalo');
    const l = (await work(page)).logo;
    assert.deepEqual([l.on, l.path], [false, '/home/u/logo.png']);
    assert.deepEqual(await selected(page), ['zalo', 'Nén gửi Zalo']);
  });

  test('a failing list keeps the old one', async () => {
    store.failList = true;
    await page.evaluate(() => window.IM.presets.load());
    store.failList = false;
    assert.equal(await page.$$eval('#im-preset option', (o) => o.length), 6);
    assert.equal((await tiles(page, 'im-pre-built')).length, 4);
  });
});

describe('saving', () => {
  let page;
  let mock;
  const store = {};
  before(async () => { ({ page, mock } = await open(store)); });
  after(async () => { await page.context().close(); });

  async function answer(name, how = 'enter') {
    await page.click('#im-preset-save');
    await waitFor(() => page.$eval('#im-dlg', (d) => d.open), 'the dialog');
    if (name !== null) await page.fill('#im-dlg-i', name);
    if (how === 'enter') await page.press('#im-dlg-i', 'Enter');
    else if (how === 'ok') await page.click('#im-dlg-ok');
    else await page.keyboard.press('Escape');
  }

  test('asks for a name, saves the trimmed name with the options, takes the new id and shows the tile', async () => {
    await clearToast(page);
    assert.equal(await page.isVisible('#im-pre-none'), false, 'the presets page is not shown');
    assert.equal(await page.$eval('#im-pre-none', (e) => e.hidden), false);
    await page.click('#im-preset-save');
    await waitFor(() => page.$eval('#im-dlg', (d) => d.open), 'the dialog');
    assert.equal(await page.textContent('#im-dlg-t'), 'Lưu thành mẫu');
    assert.equal(await page.inputValue('#im-dlg-i'), '', 'a built-in current preset prefills nothing');
    assert.equal(await page.textContent('#im-dlg-ok'), 'Lưu mẫu');
    await page.fill('#im-dlg-i', '  Hàng mới  ');
    await page.press('#im-dlg-i', 'Enter');
    await waitToast(page, 'Đã lưu mẫu "Hàng mới"');
    const call = mock.callsOf('img_preset_save').at(-1).args;
    assert.equal(call.name, 'Hàng mới');
    assert.deepEqual(call.opts, await work(page));
    assert.equal(await page.evaluate(() => window.IM.presets.cur), 'u1');
    assert.deepEqual(await tiles(page, 'im-pre-mine'), [['u1', 'Hàng mới']]);
    assert.equal(await page.$eval('#im-pre-none', (e) => e.hidden), true);
    assert.deepEqual(await selected(page), ['u1', 'Hàng mới']);
    await waitFor(() => mock.callsOf('settings_set').some((c) => c.args.patch.app?.preset === 'u1'), 'the stored preset id');
  });

  test('saving again prefills the user preset\'s name and updates it: still one tile', async () => {
    await slide(page, 'out.quality', '64');
    assert.equal((await selected(page))[0], '');
    await clearToast(page);
    await page.click('#im-preset-save');
    await waitFor(() => page.$eval('#im-dlg', (d) => d.open), 'the dialog');
    assert.equal(await page.inputValue('#im-dlg-i'), 'Hàng mới');
    await page.click('#im-dlg-ok');
    await waitToast(page, 'Đã lưu mẫu "Hàng mới"');
    assert.deepEqual(await tiles(page, 'im-pre-mine'), [['u1', 'Hàng mới']]);
    assert.equal(store.user[0].opts.out.quality, 64);
    assert.deepEqual(await selected(page), ['u1', 'Hàng mới']);
  });

  // [typed name, toast]
  const refused = [
    ['', 'img.err.preset_name'],
    ['   ', 'img.err.preset_name'],
    ['Nén gửi Zalo', 'img.err.preset_builtin'],
  ];
  for (const [name, key] of refused) {
    test(`the name "${name}" is sent and its refusal shown`, async () => {
      const dict = await page.evaluate((k) => window.t(k), key);
      await clearToast(page);
      const n = mock.callsOf('img_preset_save').length;
      await answer(name, 'ok');
      await waitToast(page, dict);
      assert.equal(mock.callsOf('img_preset_save').length, n + 1);
      assert.equal(mock.callsOf('img_preset_save').at(-1).args.name, name.trim());
      assert.equal(await page.evaluate(() => window.IM.presets.cur), 'u1');
    });
  }

  test('a second question while one is open cancels the first', async () => {
    const n = mock.callsOf('img_preset_save').length;
    await page.evaluate(() => {
      window.__first = 'open';
      window.IM.presets.save().then(() => { window.__first = 'done'; });
    });
    await waitFor(() => page.$eval('#im-dlg', (d) => d.open), 'the dialog');
    await page.evaluate(() => { window.IM.presets.save(); });
    await waitFor(() => page.evaluate(() => window.__first === 'done'), 'the first question to end');
    assert.equal(await page.$eval('#im-dlg', (d) => d.open), true, 'the second question stays open');
    await page.fill('#im-dlg-i', 'Hai');
    await page.click('#im-dlg-ok');
    await waitFor(() => mock.callsOf('img_preset_save').length === n + 1, 'one save');
    await new Promise((r) => setTimeout(r, 50));
    assert.equal(mock.callsOf('img_preset_save').length, n + 1);
    assert.equal(mock.callsOf('img_preset_save').at(-1).args.name, 'Hai');
  });

  test('cancelling the question saves nothing', async () => {
    const n = mock.callsOf('img_preset_save').length;
    await answer('x', 'escape');
    await waitFor(() => page.$eval('#im-dlg', (d) => !d.open), 'the dialog to close');
    await page.click('#im-preset-save');
    await page.click('#im-dlg-no');
    await waitFor(() => page.$eval('#im-dlg', (d) => !d.open), 'the dialog to close');
    assert.equal(mock.callsOf('img_preset_save').length, n);
  });
});

describe('presets page', () => {
  let page;
  let mock;
  const store = {
    user: [
      { id: 'u7', name: '</script><b>x', builtin: false, opts: { ...defaultOpts(), crop: { on: true, w: 1.91, h: 1, fx: 0.5, fy: 0.5 } } },
      { id: 'u8', name: '<img src=x onerror="window.__pwned=1">', builtin: false, opts: defaultOpts() },
    ],
  };
  before(async () => {
    ({ page, mock } = await open(store));
    await page.click('[data-nav="presets"]');
  });
  after(async () => { await page.context().close(); });

  test('tiles for the user\'s and the built-in presets, names written as text, summaries', async () => {
    assert.deepEqual(await tiles(page, 'im-pre-mine'), [['u7', '</script><b>x'], ['u8', '<img src=x onerror="window.__pwned=1">']]);
    assert.equal((await tiles(page, 'im-pre-built')).length, 4);
    assert.equal(await page.$$eval('[data-page="presets"] b, [data-page="presets"] img, #im-preset b', (e) => e.length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(await page.$$eval('#im-preset optgroup:first-of-type option', (o) => o.map((x) => x.textContent)),
      ['</script><b>x', '<img src=x onerror="window.__pwned=1">']);
    const sums = await page.$$eval('.im-pre', (els) => Object.fromEntries(els.map((e) => [e.dataset.id, e.querySelector('.im-pre-s').textContent])));
    assert.equal(sums.u7, 'Cắt 1.91:1 · Khung 1000×1000 có viền · WebP');
    assert.equal(sums.banner, 'Rộng 1920 px · WebP');
    assert.equal(sums.zalo, 'Cạnh dài 2048 px · JPG ≤ 500 KB');
    assert.equal(sums.facebook, 'Cắt 4:5 · Vừa khung 1080×1350 · JPG');
    const buttons = await page.$$eval('.im-pre', (els) => Object.fromEntries(els.map((e) => [e.dataset.id,
      Array.from(e.querySelectorAll('[data-a]')).map((b) => b.dataset.a)])));
    assert.deepEqual(buttons.u7, ['use', 'export', 'remove']);
    assert.deepEqual(buttons.woo, ['use', 'export']);
    assert.equal(await page.$eval('[data-id="u7"] .gv-ic', (e) => e.className), 'gv-ic sm c-violet');
    assert.equal(await page.$eval('[data-id="woo"] .gv-ic', (e) => e.className), 'gv-ic sm c-slate');
    assert.equal(await page.$eval('[data-id="u7"] [data-a="remove"]', (e) => e.title), 'Xoá');
  });

  // [reply of img_preset_export, toast]
  const exports = [
    [true, 'Đã lưu file mẫu'],
    [false, ''],
    ['img.err.io|disk <full>', null],
  ];
  for (const [reply, want] of exports) {
    test(`export answered ${JSON.stringify(reply)} toasts "${want ?? 'the error'}"`, async () => {
      await clearToast(page);
      store.exportReply = typeof reply === 'boolean' ? reply : undefined;
      store.exportError = typeof reply === 'string' ? reply : undefined;
      const n = mock.callsOf('img_preset_export').length;
      await page.click('[data-id="facebook"] [data-a="export"]');
      await waitFor(() => mock.callsOf('img_preset_export').length === n + 1, 'the export');
      assert.deepEqual(mock.callsOf('img_preset_export').at(-1).args, { id: 'facebook', path: null });
      if (want === null) {
        const text = await page.evaluate(() => window.t('img.err.io', ['disk <full>']));
        await waitToast(page, text);
      } else if (want) {
        await waitToast(page, want);
      } else {
        await new Promise((r) => setTimeout(r, 100));
        assert.equal(await toastText(page), '');
      }
    });
  }

  test('remove asks with the preset\'s own name; cancelling keeps it, confirming removes it', async () => {
    await page.click('[data-id="u7"] [data-a="remove"]');
    await waitFor(() => page.$eval('#im-dlg', (d) => d.open), 'the question');
    assert.equal(await page.textContent('#im-dlg-t'), 'Xoá mẫu "</script><b>x"?');
    assert.equal(await page.isVisible('#im-dlg-i'), false);
    assert.equal(await page.isVisible('#im-dlg-p'), false);
    assert.equal(await page.textContent('#im-dlg-ok'), 'Xoá');
    await page.click('#im-dlg-no');
    assert.equal(mock.callsOf('img_preset_remove').length, 0);
    await page.click('[data-id="u7"] [data-a="remove"]');
    await waitFor(() => page.$eval('#im-dlg', (d) => d.open), 'the question');
    await page.click('#im-dlg-ok');
    await waitFor(async () => (await tiles(page, 'im-pre-mine')).length === 1, 'the tile to go');
    assert.deepEqual(mock.callsOf('img_preset_remove')[0].args, { id: 'u7' });
  });

  test('use takes the preset, goes home and says so', async () => {
    await clearToast(page);
    await page.click('[data-id="u8"] [data-a="use"]');
    await waitToast(page, 'Đang dùng mẫu "<img src=x onerror="window.__pwned=1">"');
    assert.equal(await page.evaluate(() => window.core.current), 'home');
    assert.equal(await page.evaluate(() => window.IM.presets.cur), 'u8');
    assert.deepEqual(await selected(page), ['u8', '<img src=x onerror="window.__pwned=1">']);
    await page.click('[data-nav="presets"]');
  });

  test('removing the current preset leaves the select on "custom"', async () => {
    await page.click('[data-id="u8"] [data-a="remove"]');
    await page.click('#im-dlg-ok');
    await waitFor(async () => (await tiles(page, 'im-pre-mine')).length === 0, 'the tile to go');
    assert.equal(await page.evaluate(() => window.IM.presets.cur), 'u8');
    assert.deepEqual(await selected(page), ['', 'Tuỳ chỉnh']);
    assert.equal(await page.isVisible('#im-pre-none'), true);
    assert.equal(await page.$$eval('#im-preset optgroup', (g) => g.length), 1, 'an empty group is left out');
  });

  // [reply of img_preset_import or the error, toast]
  const imports = [
    [{ id: 'u20', name: 'Từ bạn', logoDropped: false }, 'Đã nhập mẫu "Từ bạn"'],
    [{ id: 'u21', name: 'Có logo', logoDropped: true }, 'Đã nhập mẫu "Có logo", nhưng máy này không có file logo của mẫu: anh chọn lại logo'],
    [null, ''],
    ['img.err.preset_version|7', null],
    ['img.err.preset_file', null],
  ];
  for (const [reply, want] of imports) {
    test(`import answered ${JSON.stringify(reply)} toasts "${want ?? 'the error'}" and takes nothing`, async () => {
      await clearToast(page);
      store.importReply = reply && typeof reply === 'object' ? reply : null;
      store.importError = typeof reply === 'string' ? reply : undefined;
      const n = mock.callsOf('img_preset_import').length;
      const tilesBefore = (await tiles(page, 'im-pre-mine')).length;
      await page.click('#im-import');
      await waitFor(() => mock.callsOf('img_preset_import').length === n + 1, 'the import');
      assert.deepEqual(mock.callsOf('img_preset_import').at(-1).args, { path: null });
      if (want === null) {
        const [key, ...rest] = reply.split('|');
        await waitToast(page, await page.evaluate(([k, r]) => window.t(k, r), [key, rest]));
      } else if (want) {
        await waitToast(page, want);
        assert.equal((await tiles(page, 'im-pre-mine')).length, tilesBefore + 1);
      } else {
        await new Promise((r) => setTimeout(r, 100));
        assert.equal(await toastText(page), '');
      }
      assert.equal(await page.evaluate(() => window.IM.presets.cur), 'u8');
    });
  }

  test('a dropped preset file is imported by its path', async () => {
    store.importReply = { id: 'u30', name: 'Thả', logoDropped: false };
    store.importError = undefined;
    await page.evaluate(() => window.IM.presets.importFile('/tmp/a b.mirvoimage'));
    assert.deepEqual(mock.callsOf('img_preset_import').at(-1).args, { path: '/tmp/a b.mirvoimage' });
    await waitToast(page, 'Đã nhập mẫu "Thả"');
  });

  test('in English the built-in presets show their English names; user presets their own', async () => {
    // The stand-in's record says English too: a store still on its way from an earlier test
    // answers with the whole record, which must not bring Vietnamese back.
    mock.settings = { ...mock.settings, lang: 'en' };
    await mock.emit('settings-changed', mock.settings);
    await waitFor(async () => (await page.textContent('[data-page="presets"] h1')) === 'Presets', 'English');
    await waitFor(async () => (await tiles(page, 'im-pre-built'))[0][1] === 'WooCommerce product 1000x1000 WebP', 'English tiles');
    assert.deepEqual((await tiles(page, 'im-pre-built')).map((x) => x[1]),
      ['WooCommerce product 1000x1000 WebP', 'Web banner 1920', 'Compress for Zalo', 'Facebook photo 1080x1350']);
    assert.deepEqual(await page.$$eval('#im-preset optgroup', (g) => g.map((x) => [x.label, Array.from(x.children).map((o) => o.textContent)])), [
      ['My presets', ['Từ bạn', 'Có logo', 'Thả']],
      ['Built-in presets', ['WooCommerce product 1000x1000 WebP', 'Web banner 1920', 'Compress for Zalo', 'Facebook photo 1080x1350']],
    ]);
    assert.equal(await page.$eval('#im-preset option[value=""]', (o) => o.textContent), 'Custom');
    assert.equal(await page.$eval('[data-id="banner"] .im-pre-s', (e) => e.textContent), 'Width 1920 px · WebP');
    await clearToast(page);
    await page.click('[data-id="zalo"] [data-a="use"]');
    await waitToast(page, 'Using preset "Compress for Zalo"');
    await page.click('[data-nav="presets"]');
    await page.click('[data-id="u20"] [data-a="remove"]');
    await waitFor(() => page.$eval('#im-dlg', (d) => d.open), 'the question');
    assert.equal(await page.textContent('#im-dlg-t'), 'Remove preset "Từ bạn"?');
    await page.click('#im-dlg-no');
  });
});

describe('presets page look', () => {
  for (const theme of ['dark', 'light']) {
    test(`screenshot of the presets page in the ${theme} theme`, async () => {
      const store = { user: [
        { id: 'u1', name: 'Shop áo mùa hè', builtin: false, opts: { ...defaultOpts(), logo: { ...defaultOpts().logo, on: true } } },
        { id: 'u2', name: '</script><b>x', builtin: false, opts: defaultOpts() },
      ] };
      const { page } = await open(store, { settings: { theme }, colorScheme: theme, info: { startPage: 'presets' } });
      await screenshot(page, `presets-${theme}`);
      await page.context().close();
    });
  }
});
