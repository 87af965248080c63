// The step panel: cards, every field's clamping, ratio chips, the position grids, the
// watermark, the output section with the naming example, the destination, and reordering by
// dragging a card's grip. Screenshots of the panel in both themes.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch, openPage, screenshot, waitFor } from './harness.mjs';
import { defaultDest, defaultOpts, homeDuties, presetHandlers } from './opts_fixture.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

async function panel(opts = {}) {
  const store = {};
  const { page, mock } = await openPage(browser, {
    settings: { app: { preset: 'woo', work: defaultOpts(), dest: defaultDest(), threads: 0 }, ...(opts.settings || {}) },
    handlers: { ...presetHandlers(store), img_pick: () => [], ...(opts.handlers || {}) },
    colorScheme: opts.colorScheme,
  });
  page.setDefaultTimeout(3000);
  await homeDuties(page, defaultOpts(), defaultDest());
  await page.evaluate(() => {
    window.__changes = [];
    window.IM.ops.onChange((w, d) => { window.__changes.push({ w, d }); });
  });
  return { page, mock };
}

const work = (page) => page.evaluate(() => window.IM.ops.work);
const dest = (page) => page.evaluate(() => window.IM.ops.dest);
const changes = (page) => page.evaluate(() => window.__changes.length);
const reset = (page, w = defaultOpts(), d = defaultDest()) => page.evaluate(([a, b]) => {
  window.IM.ops.set(a, b);
  window.__changes = [];
}, [w, d]);
const open = (page, step) => page.evaluate((s) => document.querySelector(`[data-op="${s}"]`).classList.add('is-open'), step);
const field = (step, key, cond) => `[data-op="${step}"] ${cond ? `[data-if="${cond}"] ` : ''}[data-k="${key}"]`;
const ids = (page, box) => page.$$eval(`#${box} > .im-op`, (els) => els.map((e) => e.dataset.op));
const text = (page, sel) => page.$eval(sel, (e) => e.textContent);

describe('step panel', () => {
  let page;
  let mock;
  before(async () => { ({ page, mock } = await panel()); });
  after(async () => { await page.context().close(); });

  test('the cards are built once and arranged by the running order and their switches', async () => {
    assert.deepEqual(await ids(page, 'im-ops-on'), ['orient', 'resize', 'meta']);
    assert.deepEqual(await ids(page, 'im-ops-off'), ['crop', 'adjust', 'logo']);
    assert.equal(await text(page, '#im-lab-on'), 'Đang bật (3)');
    assert.equal(await text(page, '#im-lab-off'), 'Đang tắt (3)');
    assert.deepEqual(await page.$$eval('.im-op', (els) => els.map((e) => [e.dataset.op, e.classList.contains('is-fixed'),
      e.querySelector('.gv-ic').className.split(' ').pop()])).then((r) => r.sort()),
    [['adjust', false, 'c-amber'], ['crop', false, 'c-violet'], ['logo', false, 'c-rose'], ['meta', true, 'c-green'],
      ['orient', true, 'c-blue'], ['resize', false, 'c-teal']]);
    assert.equal(await text(page, '[data-op="resize"] .im-op-s'), 'Khung 1000×1000 có viền');
    assert.equal(await text(page, '[data-op="crop"] .im-op-s'), '1:1');
    assert.equal(await text(page, '[data-op="adjust"] .im-op-s'), 'Độ nét 20');
    assert.equal(await text(page, '[data-op="logo"] .im-op-s'), 'Chưa chọn logo');
    assert.equal(await text(page, '[data-op="meta"] .im-op-s'), 'Chuyển sang sRGB');
    assert.equal(await page.$$eval('.im-op.is-open', (e) => e.length), 0);
  });

  test('set refuses a record without a section or an order, reports nothing, keeps the destination', async () => {
    for (const drop of ['order', 'crop', 'out']) {
      const broken = defaultOpts();
      delete broken[drop];
      const err = await page.evaluate((w) => { try { window.IM.ops.set(w); return null; } catch (e) { return String(e); } }, broken);
      assert.ok(err, `set without ${drop} succeeded`);
    }
    const w = defaultOpts();
    w.crop.on = true;
    await page.evaluate((x) => window.IM.ops.set(x), w);
    assert.equal(await changes(page), 0);
    assert.deepEqual(await dest(page), defaultDest());
    assert.deepEqual(await ids(page, 'im-ops-on'), ['orient', 'crop', 'resize', 'meta']);
    const damaged = defaultOpts();
    damaged.order = ['logo', 'logo', 'x'];
    damaged.crop.on = true;
    await page.evaluate((x) => window.IM.ops.set(x), damaged);
    assert.deepEqual(await ids(page, 'im-ops-on'), ['orient', 'crop', 'resize', 'meta']);
    assert.deepEqual(await ids(page, 'im-ops-off'), ['logo', 'adjust']);
    assert.deepEqual((await work(page)).order, ['logo', 'logo', 'x'], 'the record is kept as given');
    await page.evaluate(() => { const d = window.IM.ops.dest; d.mode = 'x'; });
    assert.equal((await dest(page)).mode, 'sub');
    await reset(page);
  });

  test('a click on the head opens and closes the body; the switch does not', async () => {
    await page.click('[data-op="crop"] .im-op-t');
    assert.equal(await page.$eval('[data-op="crop"]', (e) => e.classList.contains('is-open')), true);
    await page.click('[data-op="crop"] .im-op-t');
    assert.equal(await page.$eval('[data-op="crop"]', (e) => e.classList.contains('is-open')), false);
    await page.click('[data-op="crop"] .core-switch');
    assert.equal((await work(page)).crop.on, true);
    assert.equal(await page.$eval('[data-op="crop"]', (e) => e.classList.contains('is-open')), true);
    assert.deepEqual(await ids(page, 'im-ops-on'), ['orient', 'crop', 'resize', 'meta']);
    await page.click('[data-op="crop"] .core-switch');
    assert.equal(await page.$eval('[data-op="crop"]', (e) => e.classList.contains('is-open')), false);
    assert.deepEqual(await ids(page, 'im-ops-off'), ['crop', 'adjust', 'logo']);
    assert.equal(await changes(page), 2);
    await page.focus('[data-op="resize"] .im-op-txt');
    await page.keyboard.press('Enter');
    assert.equal(await page.$eval('[data-op="resize"]', (e) => e.classList.contains('is-open')), true);
    assert.equal(await page.getAttribute('[data-op="resize"] .im-op-txt', 'aria-expanded'), 'true');
    await page.keyboard.press(' ');
    assert.equal(await page.$eval('[data-op="resize"]', (e) => e.classList.contains('is-open')), false);
    assert.equal(await changes(page), 2);
    await reset(page);
  });

  // [step, key, data-if of the row, typed, stored]
  const clamps = [
    ['resize', 'resize.w', 'resize.mode=box', '0', 1],
    ['resize', 'resize.w', 'resize.mode=box', '30000', 30000],
    ['resize', 'resize.w', 'resize.mode=box', '30001', 30000],
    ['resize', 'resize.h', 'resize.mode=box', '99999', 30000],
    ['resize', 'resize.h', 'resize.mode=box', '640.5', 641],
    ['crop', 'crop.w', null, '0.5', 0.5],
    ['crop', 'crop.w', null, '0', 0.01],
    ['crop', 'crop.h', null, '0.004', 0.01],
    ['crop', 'crop.h', null, '100000', 100000],
    ['crop', 'crop.h', null, '100001', 100000],
    ['out', 'out.limitKb', null, '0', 1],
    ['out', 'out.limitKb', null, '100000', 100000],
    ['out', 'out.limitKb', null, '100001', 100000],
    ['out', 'out.limitKb', null, '2.4', 2],
  ];
  for (const [step, key, cond, typed, stored] of clamps) {
    test(`typing ${typed} into ${key} stores ${stored} and leaving shows it`, async () => {
      await reset(page, Object.assign(defaultOpts(), { out: { ...defaultOpts().out, limitOn: true } }));
      if (step !== 'out') await open(page, step);
      const sel = step === 'out' ? `#im-out [data-k="${key}"]` : field(step, key, cond);
      await page.fill(sel, typed);
      const [sec, name] = key.split('.');
      assert.equal((await work(page))[sec][name], stored);
      assert.equal(await changes(page), 1);
      assert.equal(await page.inputValue(sel), typed, 'the field being typed in is left alone');
      await page.click('.im-out-t');
      await waitFor(async () => (await page.inputValue(sel)) === String(stored), `the field to show ${stored}`);
    });
  }

  // Sliders: the slider's own range; the value display follows with its unit.
  const slides = [
    ['logo.margin', '45', 45, '45%'],
    ['logo.margin', '46', 45, '45%'],
    ['logo.opacity', '0', 0, '0%'],
    ['logo.size', '0', 1, '1%'],
    ['adjust.brightness', '-101', -100, '-100'],
    ['adjust.sharpen', '-1', 0, '0'],
    ['out.quality', '0', 1, '1'],
    ['out.quality', '100', 100, '100'],
    ['out.quality', '101', 100, '100'],
    ['logo.size', '100', 100, '100%'],
    ['logo.size', '101', 100, '100%'],
    ['logo.opacity', '101', 100, '100%'],
    ['adjust.brightness', '101', 100, '100'],
    ['adjust.contrast', '100', 100, '100'],
    ['adjust.contrast', '-100', -100, '-100'],
    ['adjust.saturation', '101', 100, '100'],
    ['adjust.sharpen', '100', 100, '100'],
    ['adjust.sharpen', '101', 100, '100'],
  ];
  for (const [key, typed, stored, shown] of slides) {
    test(`moving ${key} to ${typed} stores ${stored}`, async () => {
      await reset(page);
      await page.$eval(`[data-k="${key}"]`, (el, v) => {
        el.value = v;
        el.dispatchEvent(new Event('input', { bubbles: true }));
      }, typed);
      const [sec, name] = key.split('.');
      assert.equal((await work(page))[sec][name], stored);
      assert.equal(await text(page, `[data-v-of="${key}"]`), shown);
    });
  }

  test('an empty or unreadable number field stores nothing and reports no change', async () => {
    await reset(page);
    await open(page, 'resize');
    const sel = field('resize', 'resize.w', 'resize.mode=box');
    await page.fill(sel, '');
    await page.$eval(sel, (el) => { el.value = '1e'; el.dispatchEvent(new Event('input', { bubbles: true })); });
    assert.equal(await changes(page), 0);
    assert.equal((await work(page)).resize.w, 1000);
    await page.click('.im-out-t');
    await waitFor(async () => (await page.inputValue(sel)) === '1000', 'the stored value back in the field');
  });

  test('values that arrive with set are shown as they are, not clamped', async () => {
    const w = defaultOpts();
    w.resize.w = 99999;
    w.crop.w = 0.001;
    await reset(page, w);
    assert.equal(await page.inputValue(field('resize', 'resize.w', 'resize.mode=box')), '99999');
    assert.equal(await page.inputValue(field('crop', 'crop.w')), '0.001');
    assert.equal((await work(page)).resize.w, 99999);
  });

  // [chip or typed w:h, chips marked, summary]
  const ratios = [
    ['16:9', ['16:9'], '16:9'],
    ['9:16', ['9:16'], '9:16'],
    ['4:5', ['4:5'], '4:5'],
    ['typed 2:2', ['1:1'], '2:2'],
    ['typed 1.91:1', [], '1.91:1'],
    ['typed 1.914:1', [], '1.91:1'],
    ['typed 8:10', ['4:5'], '8:10'],
    ['typed 3:4.0001', [], '3:4'],
    ['typed 3:4.000001', ['3:4'], '3:4'],
  ];
  for (const [what, marked, sum] of ratios) {
    test(`ratio ${what} marks ${JSON.stringify(marked)} and reads ${sum}`, async () => {
      await reset(page);
      await open(page, 'crop');
      if (what.startsWith('typed ')) {
        const [w, h] = what.slice(6).split(':');
        await page.fill(field('crop', 'crop.w'), w);
        await page.fill(field('crop', 'crop.h'), h);
      } else {
        await page.click(`#im-ratio [data-r="${what}"]`);
        const [w, h] = what.split(':').map(Number);
        const c = (await work(page)).crop;
        assert.deepEqual([c.w, c.h], [w, h]);
      }
      assert.deepEqual(await page.$$eval('#im-ratio .is-on', (els) => els.map((e) => e.dataset.r)), marked);
      assert.equal(await text(page, '[data-op="crop"] .im-op-s'), sum);
    });
  }

  test('the crop position grid: each cell sets fx and fy, the record marks its cell', async () => {
    await reset(page);
    await open(page, 'crop');
    for (let i = 0; i < 9; i++) {
      await page.click(`[data-nine="crop"] [data-i="${i}"]`);
      const c = (await work(page)).crop;
      assert.deepEqual([c.fx, c.fy], [(i % 3) / 2, Math.floor(i / 3) / 2], `cell ${i}`);
      assert.deepEqual(await page.$$eval('[data-nine="crop"] .is-on', (els) => els.map((e) => Number(e.dataset.i))), [i]);
    }
    const w = defaultOpts();
    Object.assign(w.crop, { fx: 0.8, fy: 0.2 });
    await reset(page, w);
    assert.deepEqual(await page.$$eval('[data-nine="crop"] .is-on', (els) => els.map((e) => Number(e.dataset.i))), [2]);
  });

  test('the logo position grid sets pos, carries the position tooltips and hides while tiled', async () => {
    await reset(page);
    await open(page, 'logo');
    await page.click('[data-nine="logo"] [data-i="3"]');
    assert.equal((await work(page)).logo.pos, 3);
    assert.deepEqual(await page.$$eval('[data-nine="logo"] .is-on', (els) => els.map((e) => e.dataset.i)), ['3']);
    assert.equal(await page.getAttribute('[data-nine="logo"] [data-i="0"]', 'title'), 'Trên trái');
    assert.equal(await page.getAttribute('[data-nine="logo"] [data-i="8"]', 'title'), 'Dưới phải');
    await page.check('[data-op="logo"] [data-k="logo.tile"]');
    assert.equal(await page.isVisible('[data-nine="logo"]'), false);
    assert.equal(await text(page, '[data-op="logo"] .im-op-s'), 'Chưa chọn logo · lặp kín ảnh');
  });

  test('the mode switches show the fields of their mode; padding colour and transparency', async () => {
    await reset(page);
    await open(page, 'resize');
    const visible = () => page.$$eval('[data-op="resize"] [data-k="resize.w"], [data-op="resize"] [data-k="resize.h"]',
      (els) => els.filter((e) => e.getClientRects().length).map((e) => e.dataset.k));
    const modes = [['width', ['resize.w'], 'Rộng 1000 px'], ['height', ['resize.h'], 'Cao 1000 px'],
      ['long', ['resize.w'], 'Cạnh dài 1000 px'], ['box', ['resize.w', 'resize.h'], 'Khung 1000×1000 có viền']];
    for (const [mode, shown, sum] of modes) {
      await page.click(`[data-seg="resize.mode"] [data-v="${mode}"]`);
      assert.equal((await work(page)).resize.mode, mode);
      assert.deepEqual(await visible(), shown, mode);
      assert.equal(await text(page, '[data-op="resize"] .im-op-s'), sum);
    }
    await page.check('#im-rs-none');
    assert.equal((await work(page)).resize.bg, 'none');
    assert.equal(await page.$eval('#im-rs-bg', (e) => e.disabled), true);
    await page.uncheck('#im-rs-none');
    assert.equal((await work(page)).resize.bg, '#ffffff');
    await page.$eval('#im-rs-bg', (el) => { el.value = '#336699'; el.dispatchEvent(new Event('input', { bubbles: true })); });
    assert.equal((await work(page)).resize.bg, '#336699');
    await page.uncheck('[data-k="resize.pad"]');
    assert.equal(await page.isVisible('#im-rs-bg'), false);
    assert.equal(await text(page, '[data-op="resize"] .im-op-s'), 'Vừa khung 1000×1000');
  });

  test('the adjust summary and the reset button', async () => {
    await reset(page);
    await open(page, 'adjust');
    const slide = (k, v) => page.$eval(`[data-k="${k}"]`, (el, x) => {
      el.value = x;
      el.dispatchEvent(new Event('input', { bubbles: true }));
    }, v);
    await slide('adjust.brightness', '10');
    await slide('adjust.contrast', '-5');
    assert.equal(await text(page, '[data-op="adjust"] .im-op-s'), 'Độ sáng +10, Tương phản -5, Độ nét 20');
    await page.click('#im-adj-0');
    const a = (await work(page)).adjust;
    assert.deepEqual([a.brightness, a.contrast, a.saturation, a.sharpen], [0, 0, 0, 0]);
    assert.equal(await text(page, '[data-op="adjust"] .im-op-s'), 'Không chỉnh');
  });

  test('buttons that are not the panel\'s report no change', async () => {
    await reset(page);
    await page.$eval('#im-run', (b) => { b.disabled = false; });
    await page.click('#im-run');
    assert.equal(await changes(page), 0);
  });
});

describe('language', () => {
  test('after a language change the panel writes its own texts again; the example keeps its name', async () => {
    const { page, mock } = await panel();
    await mock.emit('settings-changed', { ...mock.settings, lang: 'en' });
    await waitFor(async () => (await text(page, '#im-lab-on')) === 'Steps on (3)', 'English labels');
    assert.equal(await text(page, '#im-lab-off'), 'Steps off (3)');
    assert.equal(await text(page, '[data-op="resize"] .im-op-s'), 'Frame 1000×1000 with padding');
    assert.equal(await text(page, '[data-op="adjust"] .im-op-s'), 'Sharpness 20');
    assert.equal(await text(page, '[data-op="orient"] .im-op-t'), 'Upright');
    assert.equal(await text(page, '#im-logo-name'), 'No logo chosen');
    assert.equal(await text(page, '#im-dest-name'), 'No folder chosen');
    assert.equal(await text(page, '#im-name-ex'), 'Áo Đầm Đỏ (Mẫu 2) → ao-dam-do-mau-2');
    assert.equal(await page.$eval('[data-k="out.format"] option[value="same"]', (o) => o.textContent), 'Same as source');
    await page.context().close();
  });
});

describe('watermark, output and destination', () => {
  let page;
  let mock;
  let picks;
  before(async () => {
    picks = [];
    ({ page, mock } = await panel({ handlers: { img_pick: ({ kind }) => (picks.length ? picks.shift() : []) } }));
  });
  after(async () => { await page.context().close(); });

  test('switching the logo step on with no file opens the picker; cancelling leaves the step on', async () => {
    await reset(page);
    picks.push([]);
    await page.click('[data-op="logo"] .core-switch');
    await waitFor(() => mock.callsOf('img_pick').length === 1, 'the logo picker');
    assert.deepEqual(mock.callsOf('img_pick')[0].args, { kind: 'logo' });
    const l = (await work(page)).logo;
    assert.deepEqual([l.on, l.path], [true, '']);
    assert.equal(await text(page, '#im-logo-name'), 'Chưa chọn logo');
  });

  test('a chosen logo whose name is markup shows literally; the kind becomes image', async () => {
    const w = defaultOpts();
    Object.assign(w.logo, { on: true, kind: 'text' });
    await reset(page, w);
    await page.click('[data-seg="logo.kind"] [data-v="image"]');
    picks.push(['/home/u/<img src=x onerror="window.__pwned=1">.png']);
    await page.click('#im-logo-pick');
    await waitFor(async () => (await work(page)).logo.path !== '', 'the logo path');
    assert.equal(await text(page, '#im-logo-name'), '<img src=x onerror="window.__pwned=1">.png');
    assert.equal(await page.getAttribute('#im-logo-name', 'title'), '/home/u/<img src=x onerror="window.__pwned=1">.png');
    assert.equal(await text(page, '[data-op="logo"] .im-op-s'), '<img src=x onerror="window.__pwned=1">.png');
    assert.equal(await page.$$eval('.im-side-mid img', (e) => e.length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });

  test('the text watermark: text, font and colour; markup in the text stays text', async () => {
    const w = defaultOpts();
    Object.assign(w.logo, { on: true, kind: 'text' });
    await reset(page, w);
    await open(page, 'logo');
    await page.fill('[data-k="logo.text"]', '</script><b>x');
    await page.selectOption('[data-k="logo.font"]', 'georgia');
    const l = (await work(page)).logo;
    assert.deepEqual([l.text, l.font], ['</script><b>x', 'georgia']);
    assert.equal(await text(page, '[data-op="logo"] .im-op-s'), '</script><b>x');
    assert.equal(await page.$$eval('.im-side-mid b', (e) => e.length), 0);
    assert.deepEqual(await page.$$eval('[data-k="logo.font"] option', (o) => o.map((x) => x.textContent)),
      ['Segoe UI', 'Arial', 'Tahoma', 'Georgia', 'Times New Roman']);
    await page.fill('[data-k="logo.text"]', '');
    assert.equal(await text(page, '[data-op="logo"] .im-op-s'), 'Chưa có chữ');
  });

  // [format, quality row shown, background row shown]
  const formats = [['webp', true, false], ['webplossless', false, false], ['jpg', true, true], ['png', false, false],
    ['same', true, false]];
  for (const [format, quality, bg] of formats) {
    test(`format ${format}: quality and limit ${quality ? 'shown' : 'hidden'}, background ${bg ? 'shown' : 'hidden'}`, async () => {
      await reset(page);
      await page.selectOption('[data-k="out.format"]', format);
      assert.equal((await work(page)).out.format, format);
      assert.equal(await page.isVisible('[data-k="out.quality"]'), quality);
      assert.equal(await page.isVisible('[data-k="out.limitKb"]'), quality);
      assert.equal(await page.isVisible('[data-k="out.bg"]'), bg);
    });
  }

  test('the shrink box shows only while the limit is on', async () => {
    await reset(page);
    assert.equal(await page.isVisible('[data-k="out.shrink"]'), false);
    await page.check('[data-k="out.limitOn"]');
    assert.equal(await page.isVisible('[data-k="out.shrink"]'), true);
    assert.equal((await work(page)).out.limitOn, true);
  });

  // [name before, token, name after]
  const tokens = [
    ['abc', '{so}', 'abc-{so}'],
    ['abc9', '{ngay}', 'abc9-{ngay}'],
    ['abc-', '{so}', 'abc-{so}'],
    ['abc_', '{so}', 'abc_{so}'],
    ['abc ', '{so}', 'abc {so}'],
    ['', '{rong}x{cao}', '{rong}x{cao}'],
  ];
  for (const [name, token, want] of tokens) {
    test(`the chip ${token} after "${name}" gives "${want}"`, async () => {
      await reset(page, Object.assign(defaultOpts(), { out: { ...defaultOpts().out, name } }));
      await page.click(`#im-tokens [data-t="${token}"]`);
      assert.equal((await work(page)).out.name, want);
      assert.equal(await page.inputValue('[data-k="out.name"]'), want);
    });
  }

  const today = () => {
    const d = new Date();
    return `${d.getFullYear()}${String(d.getMonth() + 1).padStart(2, '0')}${String(d.getDate()).padStart(2, '0')}`;
  };
  // [template, web-safe names, result]
  const names = [
    ['{ten}', true, 'ao-dam-do-mau-2'],
    ['{ten}', false, 'Áo Đầm Đỏ (Mẫu 2)'],
    ['', true, 'ao-dam-do-mau-2'],
    ['   ', false, 'Áo Đầm Đỏ (Mẫu 2)'],
    ['{ten}-{so}-{rong}x{cao}', true, 'ao-dam-do-mau-2-001-1000x1000'],
    ['{ngay}_{ten}', false, `${today()}_Áo Đầm Đỏ (Mẫu 2)`],
    ['  ẢNH_{so}  ', true, 'anh_001'],
    ['ĐẸP đẹp', true, 'dep-dep'],
    ['!!!', true, 'anh'],
    ['--x--', true, 'x'],
    ['x\u20ddy', true, 'xy'],
    ['Ω-{so}', true, '001'],
  ];
  for (const [tpl, slug, want] of names) {
    test(`the name example of "${tpl}" with web-safe names ${slug ? 'on' : 'off'} is ${want}`, async () => {
      await reset(page, Object.assign(defaultOpts(), { out: { ...defaultOpts().out, slug: !slug } }));
      await page.fill('[data-k="out.name"]', tpl);
      await page.setChecked('[data-k="out.slug"]', slug);
      assert.equal(await text(page, '#im-name-ex'), `Áo Đầm Đỏ (Mẫu 2) → ${want}`);
    });
  }

  test('the destination "folder": a cancelled pick with no folder returns to "sub"; a chosen folder stays', async () => {
    await reset(page);
    const before = mock.callsOf('img_pick').length;
    picks.push([]);
    await page.click('[data-seg="dest.mode"] [data-v="folder"]');
    await waitFor(async () => (await dest(page)).mode === 'sub', 'back to sub');
    assert.deepEqual(mock.callsOf('img_pick').at(-1).args, { kind: 'dest' });
    assert.deepEqual(await page.$$eval('[data-seg="dest.mode"] .is-on', (e) => e.map((x) => x.dataset.v)), ['sub']);
    picks.push(['/photos/out <b>']);
    await page.click('[data-seg="dest.mode"] [data-v="folder"]');
    await waitFor(async () => (await dest(page)).folder === '/photos/out <b>', 'the folder');
    assert.equal((await dest(page)).mode, 'folder');
    assert.equal(await text(page, '#im-dest-name'), '/photos/out <b>');
    assert.equal(mock.callsOf('img_pick').length, before + 2);
    // With a folder chosen, choosing the mode again opens no picker; cancelling a new pick keeps it.
    await page.click('[data-seg="dest.mode"] [data-v="sub"]');
    await page.click('[data-seg="dest.mode"] [data-v="folder"]');
    assert.equal(mock.callsOf('img_pick').length, before + 2);
    picks.push([]);
    await page.click('#im-dest-pick');
    await waitFor(() => mock.callsOf('img_pick').length === before + 3, 'the picker');
    assert.deepEqual(await dest(page), { mode: 'folder', sub: 'anh-da-xu-ly', folder: '/photos/out <b>' });
  });

  test('the destination "overwrite" hides the name box and locks the format', async () => {
    await reset(page);
    await page.click('[data-seg="dest.mode"] [data-v="overwrite"]');
    assert.equal((await dest(page)).mode, 'overwrite');
    assert.equal(await page.isVisible('#im-name-box'), false);
    assert.equal(await page.$eval('[data-k="out.format"]', (e) => e.disabled), true);
    assert.equal(await page.isVisible('[data-if="dest.mode=overwrite"] .im-note.warn'), true);
    await page.click('[data-seg="dest.mode"] [data-v="sub"]');
    assert.equal(await page.isVisible('#im-name-box'), true);
    assert.equal(await page.$eval('[data-k="out.format"]', (e) => e.disabled), false);
    await page.fill('[data-k="dest.sub"]', 'ket-qua');
    assert.equal((await dest(page)).sub, 'ket-qua');
  });
});

describe('reordering by the grip', () => {
  let page;
  before(async () => { ({ page } = await panel()); });
  after(async () => { await page.context().close(); });

  async function dragAbove(which, target) {
    const g = await page.$(`[data-op="${which}"] .im-grip`);
    const gb = await g.boundingBox();
    const tb = await (await page.$(`[data-op="${target}"]`)).boundingBox();
    await page.mouse.move(gb.x + gb.width / 2, gb.y + gb.height / 2);
    await page.mouse.down();
    const goal = tb.y + 4;
    const from = gb.y + gb.height / 2;
    for (let i = 1; i <= 8; i++) await page.mouse.move(gb.x + gb.width / 2, from + ((goal - from) * i) / 8);
    assert.equal(await page.$eval(`[data-op="${which}"]`, (e) => e.classList.contains('is-drag')), true);
    await page.mouse.up();
  }

  test('with all four on, dragging resize above crop puts resize first', async () => {
    const w = defaultOpts();
    for (const s of ['crop', 'adjust', 'logo']) w[s].on = true;
    w.logo.path = '/l.png';
    await reset(page, w);
    await dragAbove('resize', 'crop');
    assert.deepEqual((await work(page)).order, ['resize', 'crop', 'adjust', 'logo']);
    assert.deepEqual(await ids(page, 'im-ops-on'), ['orient', 'resize', 'crop', 'adjust', 'logo', 'meta']);
    assert.equal(await page.$$eval('.im-op.is-drag', (e) => e.length), 0);
    assert.equal(await page.$eval('[data-op="resize"]', (e) => e.style.transform), '');
    assert.equal(await changes(page), 1);
  });

  test('a card never passes the fixed first step; dragging the last up two places', async () => {
    const w = defaultOpts();
    for (const s of ['crop', 'adjust', 'logo']) w[s].on = true;
    w.logo.path = '/l.png';
    await reset(page, w);
    await dragAbove('crop', 'orient');
    assert.deepEqual(await ids(page, 'im-ops-on'), ['orient', 'crop', 'resize', 'adjust', 'logo', 'meta']);
    assert.equal(await changes(page), 0, 'the same order is no change');
    await dragAbove('logo', 'resize');
    assert.deepEqual((await work(page)).order, ['crop', 'logo', 'resize', 'adjust']);
  });

  test('after a drag the switched-off steps follow the switched-on ones in their old order', async () => {
    const w = defaultOpts();
    w.crop.on = true;
    w.logo.on = true;
    w.logo.path = '/l.png';
    w.resize.on = false;
    await reset(page, w);
    assert.deepEqual(await ids(page, 'im-ops-on'), ['orient', 'crop', 'logo', 'meta']);
    await dragAbove('logo', 'crop');
    assert.deepEqual((await work(page)).order, ['logo', 'crop', 'resize', 'adjust']);
  });

  test('cards of the switched-off group and fixed cards have no visible grip and do not drag', async () => {
    await reset(page);
    assert.equal(await page.$eval('[data-op="crop"] .im-grip', (e) => getComputedStyle(e).visibility), 'hidden');
    assert.equal(await page.$eval('[data-op="orient"] .im-grip', (e) => getComputedStyle(e).visibility), 'hidden');
    assert.equal(await page.$eval('[data-op="resize"] .im-grip', (e) => getComputedStyle(e).visibility), 'visible');
    await page.$eval('[data-op="crop"] .im-grip', (e) => e.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0 })));
    assert.equal(await page.$$eval('.im-op.is-drag', (e) => e.length), 0);
  });

  test('the drag ends when the window loses the focus', async () => {
    const w = defaultOpts();
    w.crop.on = true;
    await reset(page, w);
    const gb = await (await page.$('[data-op="resize"] .im-grip')).boundingBox();
    await page.mouse.move(gb.x + 5, gb.y + 5);
    await page.mouse.down();
    await page.mouse.move(gb.x + 5, gb.y - 30);
    await page.mouse.move(gb.x + 5, gb.y - 60);
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    assert.equal(await page.$$eval('.im-op.is-drag', (e) => e.length), 0);
    await page.mouse.up();
    assert.deepEqual((await work(page)).order, ['resize', 'crop', 'adjust', 'logo']);
  });
});

describe('step panel look', () => {
  for (const theme of ['dark', 'light']) {
    test(`screenshot of the step panel in the ${theme} theme`, async () => {
      const { page } = await panel({ settings: { theme }, colorScheme: theme });
      const w = defaultOpts();
      w.crop.on = true;
      w.logo.on = true;
      w.logo.path = '/home/u/logo-shop.png';
      await page.evaluate((x) => window.IM.ops.set(x), w);
      await open(page, 'crop');
      await open(page, 'resize');
      await page.setViewportSize({ width: 1260, height: 1500 });
      await page.$eval('.im-side', (e) => { e.style.height = '1480px'; });
      await screenshot(page, `steps-${theme}`);
      await page.context().close();
    });
  }
});
