// The page frame and the core script: start sequence, texts, look, dictionary loads, page
// switch, toast, keys and the context menu.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch, openPage, waitFor } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const shownPages = (page) => page.$$eval('[data-page]', (els) => els.filter((e) => !e.hidden).map((e) => e.dataset.page));
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 300)));

describe('start', () => {
  test('asks for info and settings, loads the settings language, shows home, sends ui_ready once', async () => {
    const { page, mock } = await openPage(browser, { info: { name: 'Mirvo <i>Test</i>' } });
    await settle(page);
    const cmds = mock.calls.map((c) => c.cmd);
    assert.deepEqual(cmds.slice(0, 2).sort(), ['core_info', 'settings_get']);
    assert.deepEqual(mock.callsOf('core_info')[0].args, {});
    assert.deepEqual(mock.callsOf('i18n_get').map((c) => c.args), [{ lang: 'vi' }]);
    assert.equal(mock.callsOf('ui_ready').length, 1);
    assert.deepEqual(mock.callsOf('ui_ready')[0].args, {});
    assert.equal(await page.title(), 'Mirvo <i>Test</i>');
    assert.equal(await page.$eval('#core-app-name', (e) => [e.textContent, e.children.length].join()), 'Mirvo <i>Test</i>,0');
    assert.deepEqual(await shownPages(page), ['home']);
    assert.deepEqual(await page.$$eval('.core-nav-link.is-on', (els) => els.map((e) => e.dataset.nav)), ['home']);
    assert.equal(await page.evaluate(() => core.current), 'home');
    assert.equal(await page.evaluate(() => document.querySelectorAll('i[data-icon]').length), 0);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('ui_ready goes once when both the animation frame and the 150 ms timer come', async () => {
    const t0 = new Date('2026-01-01T00:00:00Z').getTime();
    const { page, mock } = await openPage(browser, { clock: { time: t0, pauseAt: t0 + 1000 }, waitReady: false });
    await waitFor(() => page.evaluate(() => core.current === 'home'), 'the start page');
    assert.equal(mock.callsOf('ui_ready').length, 0);
    await page.clock.runFor(20);
    await waitFor(() => mock.callsOf('ui_ready').length === 1, 'ui_ready');
    await page.clock.runFor(500);
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(mock.callsOf('ui_ready').length, 1);
    await page.context().close();
  });

  const startPages = [
    { startPage: 'about', shown: ['about'] },
    { startPage: 'nope', shown: [] },
    { startPage: '', shown: ['home'] },
  ];
  for (const { startPage, shown } of startPages) {
    test(`start page ${JSON.stringify(startPage)} shows ${JSON.stringify(shown)}`, async () => {
      const { page } = await openPage(browser, { info: { startPage } });
      assert.deepEqual(await shownPages(page), shown);
      await page.context().close();
    });
  }

  test('a failing start still sends ui_ready and keeps the markup texts', async () => {
    const { page, mock } = await openPage(browser, {
      handlers: { settings_get: () => { throw 'core.err.settings'; } },
    });
    await settle(page);
    assert.equal(mock.callsOf('ui_ready').length, 1);
    assert.equal(mock.callsOf('i18n_get').length, 0);
    assert.equal(await page.textContent('[data-nav="settings"] span[data-i18n]'), 'Cài đặt');
    assert.deepEqual(await shownPages(page), []);
    await page.context().close();
  });
});

describe('texts', () => {
  const small = {
    lang: 'en',
    dict: {
      'a.count': 'Count {n}', 'a.pair': '{0}: {1}', 'a.null': null, 'a.plain': 'Plain {n}',
      'a.markup': '<b>Bold</b> &amp; <img src=x onerror="window.__ran=1">',
    },
    fallback: { 'a.null': 'From fallback', 'a.only_vi': 'Chỉ tiếng Việt' },
    languages: [],
  };
  let page;
  before(async () => {
    ({ page } = await openPage(browser, { handlers: { i18n_get: () => small } }));
  });
  after(async () => { await page.context().close(); });

  const cases = [
    ['missing in both dictionaries gives the key', ['a.none'], 'a.none'],
    ['missing with a default gives the default', ['a.none', null, 'Default'], 'Default'],
    ['an empty default gives the key', ['a.none', null, ''], 'a.none'],
    ['the default is filled too', ['a.none', { n: 2 }, 'Got {n}'], 'Got 2'],
    ['null in the dictionary falls back', ['a.null'], 'From fallback'],
    ['a key only in the fallback', ['a.only_vi'], 'Chỉ tiếng Việt'],
    ['without variables the text is unchanged', ['a.plain'], 'Plain {n}'],
    ['a variable is filled', ['a.count', { n: 3 }], 'Count 3'],
    ['a missing variable stays', ['a.count', {}], 'Count {n}'],
    ['a null variable stays', ['a.count', { n: null }], 'Count {n}'],
    ['zero is a value', ['a.count', { n: 0 }], 'Count 0'],
    ['a value holding a placeholder is not filled again', ['a.pair', ['{1}', 'x']], '{1}: x'],
    ['a list fills numbered placeholders', ['a.pair', ['img.jpg', 'denied']], 'img.jpg: denied'],
    ['the last placeholder takes the rest of a longer list', ['a.pair', ['a', 'b|c', 'd']], 'a: b|c|d'],
    ['a shorter list leaves the rest', ['a.pair', ['a']], 'a: {1}'],
  ];
  for (const [name, args, want] of cases) {
    test(name, async () => {
      assert.equal(await page.evaluate((a) => t(...a), args), want);
    });
  }

  test('t is core.t and i18n is the served record', async () => {
    assert.equal(await page.evaluate(() => window.t === core.t), true);
    assert.equal(await page.evaluate(() => core.i18n.lang), 'en');
  });

  test('hydration keeps a markup default, shows the key when empty, keeps a leading icon', async () => {
    const got = await page.evaluate(() => {
      const box = document.createElement('div');
      box.innerHTML = '<span data-i18n="a.none">Markup</span><span data-i18n="a.gone"></span>' +
        '<button data-i18n="a.plain"><svg class="ico"></svg>old</button>' +
        '<input data-i18n-placeholder="a.count"><b data-i18n-title="a.none"></b>';
      document.body.appendChild(box);
      core.hydrate(box);
      const r = {
        def: box.children[0].textContent,
        key: box.children[1].textContent,
        btn: box.children[2].innerHTML,
        ph: box.children[3].placeholder,
        title: box.children[4].title,
      };
      box.remove();
      return r;
    });
    assert.deepEqual(got, { def: 'Markup', key: 'a.gone', btn: '<svg class="ico"></svg>Plain {n}', ph: 'Count {n}', title: 'a.none' });
  });

  test('a text holding markup shows literally, in hydrated elements and in a toast', async () => {
    const markup = small.dict['a.markup'];
    const got = await page.evaluate(async () => {
      const box = document.createElement('div');
      box.innerHTML = '<span data-i18n="a.markup">x</span>' +
        '<button data-i18n="a.markup"><svg class="ico"></svg>old</button>';
      document.body.appendChild(box);
      core.hydrate(box);
      core.toast(t('a.markup'));
      const toast = document.getElementById('core-toast');
      await new Promise((r) => setTimeout(r, 50));
      const r = {
        texts: [box.children[0].textContent, box.children[1].textContent, toast.textContent],
        elements: [box.children[0].children.length, box.children[1].children.length, toast.children.length],
        ran: window.__ran === undefined ? null : window.__ran,
      };
      box.remove();
      return r;
    });
    assert.deepEqual(got, { texts: [markup, markup, markup], elements: [0, 1, 0], ran: null });
  });
});

describe('error texts', () => {
  let page;
  before(async () => { ({ page } = await openPage(browser)); });
  after(async () => { await page.context().close(); });

  const broken = 'Ảnh hỏng, không đọc được';
  // Values other than strings are made in the page: [kind, value].
  const cases = [
    ['a key alone', ['s', 'img.err.not_found'], 'Không còn thấy file này'],
    ['a key with its argument', ['s', 'img.err.io|denied'], 'Lỗi đọc ghi file: denied'],
    ['an argument holding "|" prints whole', ['s', 'img.err.io|/a|b.jpg|denied'], 'Lỗi đọc ghi file: /a|b.jpg|denied'],
    ['two arguments', ['s', 'img.err.too_big|70000|3'], 'Ảnh quá lớn (70000×3), tối đa 250 triệu điểm ảnh'],
    ['a fault of the page', ['error', 'x'], broken],
    ['no value', ['undefined'], broken],
    ['a number', ['number', 7], broken],
  ];
  for (const [name, value, want] of cases) {
    test(`${name} reads as its text`, async () => {
      const got = await page.evaluate(([kind, v]) => {
        const e = { s: v, error: new Error(v), undefined: undefined, number: v }[kind];
        return core.errText(e);
      }, value);
      assert.equal(got, want);
    });
  }

  test('the home page and the presets use the same rule', async () => {
    assert.equal(await page.evaluate(() => IM.errText === core.errText && IM.home.errText === core.errText), true);
  });
});

describe('settings changes', () => {
  test('the same language does not reload; a new one reloads before the hooks run', async () => {
    const { page, mock } = await openPage(browser);
    await page.evaluate(() => {
      window.__log = [];
      window.addEventListener('i18n-changed', (e) => window.__log.push('i18n:' + e.detail));
      core.onSettings(() => { throw new Error('a broken hook'); });
      core.onSettings((s, old) => window.__log.push(`hook:${old.lang}>${s.lang}:${core.i18n.lang}:` +
        document.querySelector('[data-nav="settings"] span[data-i18n]').textContent));
    });
    await mock.emit('settings-changed', { ...mock.settings, theme: 'light' });
    await waitFor(() => page.evaluate(() => window.__log.length === 1), 'the hook');
    assert.equal(mock.callsOf('i18n_get').length, 1);
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');

    await mock.emit('settings-changed', { ...mock.settings, lang: 'en' });
    await waitFor(() => page.evaluate(() => window.__log.length === 3), 'the reload');
    assert.deepEqual(mock.callsOf('i18n_get').map((c) => c.args), [{ lang: 'vi' }, { lang: 'en' }]);
    assert.deepEqual(await page.evaluate(() => window.__log), ['hook:vi>vi:vi:Cài đặt', 'i18n:en', 'hook:vi>en:en:Settings']);
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    assert.equal(await page.getAttribute('[data-win="close"]', 'title'), 'Close');
    await page.context().close();
  });

  test('two language changes in a row with the first dictionary slow: the last wins, hooks in order', async () => {
    let slow = null;
    const { page, mock } = await openPage(browser);
    const served = mock.handlers.i18n_get;
    mock.handlers.i18n_get = async (args, m) => {
      if (args.lang === 'en') await new Promise((r) => { slow = r; });
      return served(args, m);
    };
    await page.evaluate(() => {
      window.__log = [];
      window.addEventListener('i18n-changed', (e) => window.__log.push('i18n:' + e.detail));
      core.onSettings((s, old) => window.__log.push(`hook:${old.lang}>${s.lang}:${core.i18n.lang}`));
    });
    const vi = { ...mock.settings };
    await mock.emit('settings-changed', { ...vi, lang: 'en' });
    await mock.emit('settings-changed', vi);
    await waitFor(() => slow !== null, 'the English dictionary asked');
    // The Vietnamese change waits for the English one, however long its dictionary takes.
    await settle(page);
    assert.deepEqual(await page.evaluate(() => window.__log), []);
    slow();
    await waitFor(() => page.evaluate(() => window.__log.length === 4), 'both changes');
    assert.deepEqual(await page.evaluate(() => window.__log), ['i18n:en', 'hook:vi>en:en', 'i18n:vi', 'hook:en>vi:vi']);
    assert.deepEqual(mock.callsOf('i18n_get').map((c) => c.args), [{ lang: 'vi' }, { lang: 'en' }, { lang: 'vi' }]);
    assert.equal(await page.evaluate(() => [core.i18n.lang, core.settings.lang].join()), 'vi,vi');
    assert.equal(await page.getAttribute('html', 'lang'), 'vi');
    assert.equal(await page.getAttribute('[data-win="close"]', 'title'), 'Đóng');
    await page.context().close();
  });

  test('"system" follows the colour scheme live, without a settings call', async () => {
    const { page, mock } = await openPage(browser, { settings: { theme: 'system' }, colorScheme: 'dark' });
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await waitFor(async () => (await page.getAttribute('html', 'data-theme')) === 'light', 'light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await waitFor(async () => (await page.getAttribute('html', 'data-theme')) === 'dark', 'dark');
    assert.equal(mock.callsOf('settings_set').length, 0);
    await page.context().close();
  });

  const looks = [
    [{ font_scale: 0, accent: 'rose' }, '1', 'rose'],
    [{ font_scale: 1.3, accent: 'auto' }, '1.3', 'auto'],
  ];
  for (const [settings, fs, accent] of looks) {
    test(`font_scale ${settings.font_scale} gives --fs "${fs}"`, async () => {
      const { page } = await openPage(browser, { settings });
      const got = await page.evaluate(() => [document.documentElement.style.getPropertyValue('--fs'),
        document.documentElement.dataset.accent]);
      assert.deepEqual(got, [fs, accent]);
      await page.context().close();
    });
  }
});

describe('frame', () => {
  let page;
  let mock;
  before(async () => { ({ page, mock } = await openPage(browser)); });
  after(async () => { await page.context().close(); });

  test('links and the nav event switch pages; an unknown id changes nothing', async () => {
    await page.click('[data-nav="about"]');
    assert.deepEqual(await shownPages(page), ['about']);
    await mock.emit('nav', 'settings');
    assert.deepEqual(await shownPages(page), ['settings']);
    assert.deepEqual(await page.$$eval('.core-nav-link.is-on', (els) => els.map((e) => e.dataset.nav)), ['settings']);
    await mock.emit('nav', 'nope');
    assert.deepEqual(await shownPages(page), ['settings']);
    assert.equal(await page.evaluate(() => core.current), 'settings');
  });

  test('onShow runs each time its page is shown', async () => {
    await page.evaluate(() => { window.__shows = 0; core.page('presets', { onShow: () => window.__shows++ }); });
    await page.click('[data-nav="presets"]');
    await page.click('[data-nav="presets"]');
    assert.equal(await page.evaluate(() => window.__shows), 2);
  });

  test('window buttons send win_action', async () => {
    for (const action of ['min', 'max', 'close']) await page.click(`[data-win="${action}"]`);
    assert.deepEqual(mock.callsOf('win_action').map((c) => c.args), [{ action: 'min' }, { action: 'max' }, { action: 'close' }]);
  });

  test('a rejected command reaches the caller as its error key', async () => {
    mock.handlers.open_data_dir = () => { throw 'img.err.io|/x|denied'; };
    assert.equal(await page.evaluate(() => core.invoke('open_data_dir').catch((e) => `rejected:${e}`)), 'rejected:img.err.io|/x|denied');
    assert.deepEqual(mock.callsOf('open_data_dir').at(-1).args, {});
  });

  test('raw replies arrive as an ArrayBuffer', async () => {
    mock.handlers.img_thumb = () => new Uint8Array([1, 0, 0, 0, 255]);
    const got = await page.evaluate(async () => {
      const b = await core.invoke('img_thumb', { id: 1 });
      return [b instanceof ArrayBuffer, Array.from(new Uint8Array(b))];
    });
    assert.deepEqual(got, [true, [1, 0, 0, 0, 255]]);
  });

  const keys = [
    ['F5', true],
    ['Control+r', true],
    ['Control+Shift+R', true],
    ['r', false],
    ['Control+s', false],
  ];
  for (const [key, swallowed] of keys) {
    test(`${key} ${swallowed ? 'is swallowed' : 'passes'}`, async () => {
      await page.evaluate(() => {
        window.__keys = [];
        window.onkeydown = (e) => {
          if (!['Control', 'Shift', 'Alt', 'Meta'].includes(e.key)) window.__keys.push(e.defaultPrevented);
        };
      });
      await page.click('.core-brand');
      await page.keyboard.press(key);
      assert.deepEqual(await page.evaluate(() => window.__keys), [swallowed]);
    });
  }

  test('the page survives F5 and Ctrl+R', async () => {
    await page.evaluate(() => { window.__marker = 1; });
    await page.keyboard.press('F5');
    await page.keyboard.press('Control+r');
    await settle(page);
    assert.equal(await page.evaluate(() => window.__marker), 1);
    assert.equal(mock.callsOf('core_info').length, 1);
  });

  test('the context menu opens only in text fields', async () => {
    await page.click('[data-nav="settings"]');
    await page.evaluate(() => {
      const sec = document.querySelector('[data-page="settings"]');
      sec.insertAdjacentHTML('afterbegin', '<textarea id="t-area"></textarea><input id="t-check" type="checkbox">');
    });
    const got = [];
    for (const sel of ['#im-threads', '#t-area', '#t-check', '.core-brand', '#set-open-dir']) {
      await page.evaluate(() => { window.oncontextmenu = (e) => { window.__menu = e.defaultPrevented; }; });
      await page.click(sel, { button: 'right' });
      got.push(await page.evaluate(() => window.__menu));
    }
    assert.deepEqual(got, [false, false, true, true, true]);
    await page.evaluate(() => { document.getElementById('t-area').remove(); document.getElementById('t-check').remove(); });
  });
});

describe('toast', () => {
  test('a second toast within 1600 ms replaces the text and stays a full 1600 ms', async () => {
    const { page } = await openPage(browser, { clock: true });
    await page.clock.pauseAt(Date.now() + 60_000);
    const state = () => page.$eval('#core-toast', (e) => [e.textContent, e.classList.contains('is-on')]);
    await page.evaluate(() => core.toast('one'));
    assert.deepEqual(await state(), ['one', true]);
    await page.clock.runFor(1000);
    await page.evaluate(() => core.toast('two'));
    await page.clock.runFor(1500);
    assert.deepEqual(await state(), ['two', true]);
    await page.clock.runFor(150);
    assert.deepEqual(await state(), ['two', false]);
    await page.context().close();
  });
});
