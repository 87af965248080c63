// The settings and about pages against the stand-in settings store, keyboard use, and the
// screenshots of the three pages in both themes.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch, openPage, screenshot, waitFor } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const onValues = (page, group) => page.$$eval(`#${group} .is-on`, (els) => els.map((e) => e.dataset.v));
const toastText = (page) => page.$eval('#core-toast', (e) => (e.classList.contains('is-on') ? e.textContent : ''));

describe('settings page', () => {
  let page;
  let mock;
  before(async () => {
    ({ page, mock } = await openPage(browser, { info: { startPage: 'settings', dataDir: '/data/<b>x</b> folder' } }));
  });
  after(async () => { await page.context().close(); });

  const clearToast = () => page.$eval('#core-toast', (e) => { e.classList.remove('is-on'); e.textContent = ''; });
  const lastPatch = () => mock.callsOf('settings_set').at(-1).args;
  // A change made elsewhere (the tray, another window): the store changes and announces it.
  const external = (patch) => {
    mock.settings = { ...mock.settings, ...patch, app: { ...mock.settings.app, ...(patch.app || {}) } };
    return mock.emit('settings-changed', mock.settings);
  };

  test('shows the stored values once built', async () => {
    assert.deepEqual(await onValues(page, 'set-theme'), ['dark']);
    assert.deepEqual(await onValues(page, 'set-accent'), ['auto']);
    assert.deepEqual(await onValues(page, 'set-lang'), ['vi']);
    assert.deepEqual(await page.$$eval('#set-lang [data-v]', (els) => els.map((e) => [e.dataset.v, e.textContent])),
      [['vi', 'Tiếng Việt'], ['en', 'English']]);
    assert.deepEqual(await page.$$eval('#set-accent [data-v]', (els) => els.map((e) => e.dataset.v)),
      ['auto', 'amber', 'indigo', 'teal', 'sapphire', 'radiant', 'arcane', 'dire', 'rose']);
    assert.equal(await page.textContent('#set-accent-name'), 'Mặc định');
    assert.equal(await page.textContent('#set-font'), '100%');
    assert.equal(await page.textContent('#set-data-dir'), '/data/<b>x</b> folder');
    assert.equal(await page.inputValue('#im-threads'), '0');
    assert.equal(await page.$eval('#set-accent [data-v="amber"]', (e) => e.title), 'Hổ phách');
  });

  const clicks = [
    ['#set-theme [data-v="light"]', { theme: 'light' }, 'set-theme', 'light'],
    ['#set-theme [data-v="dark"]', { theme: 'dark' }, 'set-theme', 'dark'],
    ['#set-accent [data-v="teal"]', { accent: 'teal' }, 'set-accent', 'teal'],
    ['#set-accent [data-v="auto"]', { accent: 'auto' }, 'set-accent', 'auto'],
  ];
  for (const [sel, patch, group, on] of clicks) {
    test(`${sel} saves ${JSON.stringify(patch)} and shows it`, async () => {
      await clearToast();
      await page.click(sel);
      await waitFor(async () => (await toastText(page)) === 'Đã lưu', 'the toast');
      assert.deepEqual(lastPatch(), { patch });
      assert.deepEqual(await onValues(page, group), [on]);
      if (patch.theme) assert.equal(await page.getAttribute('html', 'data-theme'), patch.theme);
      if (patch.accent) assert.equal(await page.getAttribute('html', 'data-accent'), patch.accent);
    });
  }

  test('the accent name follows the accent', async () => {
    await page.click('#set-accent [data-v="arcane"]');
    await waitFor(async () => (await page.textContent('#set-accent-name')) === 'Tím', 'the name');
    await page.click('#set-accent [data-v="auto"]');
  });

  const fonts = [
    [1, '[data-font="1"]', 1.05, '105%'],
    [0.9, '[data-font="-1"]', 0.85, '85%'],
    [0.85, '[data-font="-1"]', 0.8, '85%'],
    [1.3, '[data-font="1"]', 1.35, '130%'],
  ];
  for (const [from, button, sent, shown] of fonts) {
    test(`text size ${from} and ${button} sends ${sent} and shows ${shown}`, async () => {
      await external({ font_scale: from });
      await clearToast();
      await page.click(button);
      await waitFor(async () => (await toastText(page)) === 'Đã lưu', 'the toast');
      assert.deepEqual(lastPatch(), { patch: { font_scale: sent } });
      assert.equal(await page.textContent('#set-font'), shown);
    });
  }

  const threads = [
    ['7', 7],
    ['40', 32],
    ['-3', 0],
    ['abc', 0],
  ];
  for (const [typed, stored] of threads) {
    test(`typing ${typed} into the number of images stores ${stored}`, async () => {
      await page.$eval('#im-threads', (f, v) => {
        f.value = v;
        f.dispatchEvent(new Event('change'));
      }, typed);
      await waitFor(() => mock.callsOf('settings_set').some((c) => c.args.patch.app?.threads === stored &&
        c === mock.callsOf('settings_set').at(-1)), 'the patch');
      assert.deepEqual(lastPatch(), { patch: { app: { threads: stored } } });
      await page.click('.core-brand');
      await waitFor(async () => (await page.inputValue('#im-threads')) === String(stored), 'the field');
    });
  }

  test('the number field is not overwritten while it has the focus', async () => {
    await page.focus('#im-threads');
    await page.fill('#im-threads', '9');
    await external({ app: { threads: 4 } });
    assert.equal(await page.inputValue('#im-threads'), '9');
    await page.click('.core-brand');
    await external({ app: { threads: 4 } });
    assert.equal(await page.inputValue('#im-threads'), '4');
  });

  test('a change from elsewhere is shown without a toast', async () => {
    await clearToast();
    await external({ theme: 'system', accent: 'rose' });
    assert.deepEqual(await onValues(page, 'set-theme'), ['system']);
    assert.deepEqual(await onValues(page, 'set-accent'), ['rose']);
    await page.emulateMedia({ colorScheme: 'light' });
    await waitFor(async () => (await page.getAttribute('html', 'data-theme')) === 'light', 'light');
    assert.equal(await toastText(page), '');
    await page.emulateMedia({ colorScheme: 'dark' });
  });

  test('a refused save shows the error, not "saved"', async () => {
    const keep = mock.handlers.settings_set;
    mock.handlers.settings_set = () => { throw 'core.set.saved_failed'; };
    await clearToast();
    await page.click('#set-theme [data-v="light"]');
    await waitFor(async () => (await toastText(page)) !== '', 'the toast');
    assert.equal(await toastText(page), 'core.set.saved_failed');
    mock.handlers.settings_set = keep;
  });

  test('the open button sends open_data_dir', async () => {
    await page.click('#set-open-dir');
    await waitFor(() => mock.callsOf('open_data_dir').length === 1, 'open_data_dir');
    assert.deepEqual(mock.callsOf('open_data_dir')[0].args, {});
  });

  test('choosing English reloads the dictionary and relabels every page', async () => {
    await page.click('#set-lang [data-v="en"]');
    await waitFor(async () => (await page.textContent('[data-page="settings"] h1')) === 'Settings', 'English');
    assert.deepEqual(lastPatch(), { patch: { lang: 'en' } });
    assert.deepEqual(mock.callsOf('i18n_get').at(-1).args, { lang: 'en' });
    assert.deepEqual(await onValues(page, 'set-lang'), ['en']);
    assert.equal(await page.textContent('#set-accent-name'), 'Rose');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    assert.equal(await page.textContent('[data-nav="about"] span[data-i18n]'), 'About');
    assert.equal(await page.textContent('#im-hero-t'), 'Drop images or whole folders here');
  });
});

describe('about page', () => {
  test('shows the name and version core_info reports; quit sends quit_app', async () => {
    const { page, mock } = await openPage(browser, { info: { name: 'Mirvo <b>Image</b>', version: '9.8.7<br>', startPage: 'about' } });
    assert.equal(await page.textContent('#about-name'), 'Mirvo <b>Image</b>');
    assert.equal(await page.textContent('#about-version'), '9.8.7<br>');
    assert.equal(await page.$eval('[data-page="about"] img', (i) => i.naturalWidth > 0 && i.getBoundingClientRect().width), 64);
    await page.click('#about-quit');
    await waitFor(() => mock.callsOf('quit_app').length === 1, 'quit_app');
    assert.deepEqual(mock.callsOf('quit_app')[0].args, {});
    await page.context().close();
  });
});

describe('refusals on the settings and about pages', () => {
  let page;
  let mock;
  before(async () => { ({ page, mock } = await openPage(browser, { info: { startPage: 'settings' } })); });
  after(async () => { await page.context().close(); });

  // A rejection is a message key with its arguments; a failure that is no string comes from the
  // page's own code (or the bridge) and reads as the damaged-image text.
  const io = 'img.err.io|/data/x|No space left on device';
  const cases = [
    ['settings', '#set-theme [data-v="light"]', 'settings_set', io, 'Lỗi đọc ghi file: /data/x|No space left on device'],
    ['settings', '#set-accent [data-v="teal"]', 'settings_set', 'img.err.busy', 'Đang xử lý ảnh, đợi xong hoặc bấm Dừng'],
    ['settings', '[data-page="settings"] [data-font="1"]', 'settings_set', io, 'Lỗi đọc ghi file: /data/x|No space left on device'],
    ['settings', '#set-open-dir', 'open_data_dir', 'img.err.not_found', 'Không còn thấy file này'],
    ['about', '#about-quit', 'quit_app', io, 'Lỗi đọc ghi file: /data/x|No space left on device'],
    ['settings', '#set-open-dir', 'open_data_dir', new Error('bridge gone'), 'Ảnh hỏng, không đọc được'],
  ];
  for (const [where, sel, cmd, refusal, shown] of cases) {
    test(`${sel} refused with ${String(refusal)} shows "${shown}"`, async () => {
      await page.click(`[data-nav="${where}"]`);
      await page.$eval('#core-toast', (e) => { e.classList.remove('is-on'); e.textContent = ''; });
      if (typeof refusal === 'string') {
        mock.handlers[cmd] = () => { throw refusal; };
      } else {
        await page.evaluate(([name, message]) => {
          const real = window.__shell.invoke;
          window.__shell.invoke = (c, a) => (c === name ? Promise.reject(new Error(message)) : real(c, a));
        }, [cmd, refusal.message]);
      }
      await page.click(sel);
      await waitFor(async () => (await toastText(page)) !== '', 'the toast');
      assert.equal(await toastText(page), shown);
    });
  }
});

describe('keyboard', () => {
  test('Tab reaches every control of the frame and the settings page, with a visible ring', async () => {
    const { page } = await openPage(browser, { info: { startPage: 'settings' } });
    const want = await page.$$eval('button, input, [tabindex]', (els) => els
      .filter((e) => e.getClientRects().length > 0 && !e.disabled && !e.closest('dialog'))
      .map((e) => e.id || e.dataset.win || e.dataset.nav || `${e.parentElement.id}:${e.dataset.v || e.dataset.font}`));
    await page.evaluate(() => document.activeElement.blur());
    const seen = [];
    for (let i = 0; i < want.length + 2; i++) {
      await page.keyboard.press('Tab');
      const f = await page.evaluate(() => {
        const e = document.activeElement;
        if (!e || e === document.body) return null;
        const cs = getComputedStyle(e);
        const ring = cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) >= 2 || cs.boxShadow.includes('3px');
        return { id: e.id || e.dataset.win || e.dataset.nav || `${e.parentElement.id}:${e.dataset.v || e.dataset.font}`, ring };
      });
      if (f) {
        seen.push(f.id);
        assert.ok(f.ring, `no focus ring on ${f.id}`);
      }
    }
    for (const id of want) assert.ok(seen.includes(id), `Tab never reaches ${id}`);
    assert.ok(want.length >= 25, `only ${want.length} controls`);
    await page.context().close();
  });

  test('icon buttons and every other control have an accessible name', async () => {
    const { page } = await openPage(browser, { info: { startPage: 'settings' } });
    for (const name of ['Thu nhỏ', 'Phóng to', 'Đóng', 'Mặc định', 'Hổ phách']) {
      assert.equal(await page.getByRole('button', { name, exact: true }).count(), 1, name);
    }
    assert.equal(await page.getByRole('spinbutton', { name: 'Số ảnh xử lý cùng lúc' }).count(), 1);
    const nameless = await page.$$eval('button, input', (els) => els
      .filter((e) => e.getClientRects().length > 0)
      .filter((e) => !(e.getAttribute('aria-label') || e.title || e.textContent.trim() || e.getAttribute('aria-labelledby')))
      .map((e) => e.outerHTML.slice(0, 80)));
    assert.deepEqual(nameless, []);
    await page.context().close();
  });
});

test('screenshots of home, settings and about in both themes', async () => {
  for (const theme of ['dark', 'light']) {
    const { page } = await openPage(browser, { settings: { theme } });
    await page.evaluate(() => document.fonts.ready);
    for (const id of ['home', 'settings', 'about']) {
      await page.click(`[data-nav="${id}"]`);
      await page.mouse.move(0, 400);
      await screenshot(page, `${id}-${theme}`);
    }
    await page.context().close();
  }
});
