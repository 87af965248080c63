// The visual design by computed styles, the files the page names, the fonts and icons, and the
// content security policy holding in the page.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { dictionary, launch, openPage, policy, rendererDir, waitFor } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const style = (page, sel, props) => page.$eval(sel, (el, ps) => {
  const cs = getComputedStyle(el);
  return Object.fromEntries(ps.map((p) => [p, cs.getPropertyValue(p)]));
}, props);

describe('accent "auto"', () => {
  for (const theme of ['dark', 'light']) {
    test(`primary buttons use the lime gradient and dark green text in the ${theme} theme`, async () => {
      const { page } = await openPage(browser, { settings: { theme, accent: 'auto' } });
      const run = await style(page, '#im-run', ['background-image', 'color']);
      assert.match(run['background-image'], /linear-gradient\(135deg, rgb\(163, 230, 53\), rgb\(132, 204, 22\)\)/);
      assert.equal(run.color, 'rgb(26, 46, 5)');
      if (theme === 'light') {
        await page.click('[data-nav="settings"]');
        assert.equal((await style(page, '#set-open-dir', ['color'])).color, 'rgb(63, 98, 18)');
      }
      await page.context().close();
    });
  }

  test('a named accent takes its own gradient and white text', async () => {
    const { page } = await openPage(browser, { settings: { accent: 'dire' } });
    const run = await style(page, '#im-run', ['background-image', 'color']);
    assert.match(run['background-image'], /rgb\(239, 68, 68\), rgb\(185, 28, 28\)/);
    assert.equal(run.color, 'rgb(255, 255, 255)');
    await page.context().close();
  });
});

describe('themes and measures', () => {
  let page;
  let mock;
  before(async () => { ({ page, mock } = await openPage(browser)); });
  after(async () => { await page.context().close(); });

  test('switching the theme changes the tokens at once, icon tiles mix by the theme', async () => {
    const tokens = () => page.evaluate(() => {
      const cs = getComputedStyle(document.documentElement);
      const tile = getComputedStyle(document.querySelector('[data-nav="home"] .gv-ic'));
      return [cs.getPropertyValue('--bg-primary'), cs.getPropertyValue('--text-main'),
        getComputedStyle(document.body).backgroundColor, tile.backgroundColor, cs.colorScheme];
    });
    const dark = await tokens();
    await mock.emit('settings-changed', { ...mock.settings, theme: 'light' });
    await waitFor(async () => (await page.getAttribute('html', 'data-theme')) === 'light', 'light');
    const light = await tokens();
    assert.deepEqual([dark[0], dark[1], dark[2], dark[4]], ['#0c0a09', '#faf7f2', 'rgb(12, 10, 9)', 'dark']);
    assert.deepEqual([light[0], light[1], light[2], light[4]], ['#f3f1ec', '#1c1917', 'rgb(243, 241, 236)', 'light']);
    assert.notEqual(dark[3], light[3]);
    await mock.emit('settings-changed', { ...mock.settings, theme: 'dark' });
  });

  test('the hidden attribute wins over layout classes', async () => {
    const got = await page.evaluate(() => {
      const out = [];
      for (const cls of ['flex', 'grid', 'im-page', 'gv-btn', 'core-row']) {
        const el = document.createElement('div');
        el.className = cls;
        el.hidden = true;
        document.body.appendChild(el);
        out.push(getComputedStyle(el).display);
        el.remove();
      }
      return out;
    });
    assert.deepEqual(got, ['none', 'none', 'none', 'none', 'none']);
    await page.click('[data-nav="about"]');
    assert.equal((await style(page, '[data-page="home"]', ['display'])).display, 'none');
    await page.click('[data-nav="home"]');
    assert.equal((await style(page, '[data-page="home"]', ['display'])).display, 'grid');
  });

  test('a page section with a width class spans the main area', async () => {
    await page.click('[data-nav="settings"]');
    const [sec, main] = await page.evaluate(() => [document.querySelector('[data-page="settings"]').offsetWidth,
      document.querySelector('.core-main').clientWidth]);
    assert.equal(sec, main);
  });

  test('keyboard focus shows a 2px accent outline at a 2px offset', async () => {
    await page.click('.core-brand');
    await page.keyboard.press('Tab');
    const f = await page.evaluate(() => {
      const cs = getComputedStyle(document.activeElement);
      return [cs.outlineStyle, cs.outlineWidth, cs.outlineOffset, cs.outlineColor];
    });
    assert.deepEqual(f, ['solid', '2px', '2px', 'rgb(132, 204, 22)']);
  });
});

test('text scale 1.3 enlarges text only: the title bar stays 40 px, the nav 12rem', async () => {
  const measure = async (font_scale) => {
    const { page } = await openPage(browser, { settings: { font_scale } });
    const m = await page.evaluate(() => ({
      bar: document.querySelector('.core-titlebar').getBoundingClientRect().height,
      btn: document.querySelector('.core-winbtn').getBoundingClientRect().width,
      nav: document.querySelector('.core-nav').getBoundingClientRect().width,
      side: document.querySelector('#im-side').getBoundingClientRect().width,
      body: getComputedStyle(document.body).fontSize,
      title: getComputedStyle(document.querySelector('#im-hero-t')).fontSize,
    }));
    await page.context().close();
    return m;
  };
  const [one, big] = [await measure(1), await measure(1.3)];
  assert.deepEqual(big, { bar: 40, btn: 44, nav: 192, side: 344, body: '16.9px', title: '33.8px' });
  assert.deepEqual(one, { bar: 40, btn: 44, nav: 192, side: 344, body: '13px', title: '26px' });
});

test('the hero illustration hides when its block is narrower than 560 px', async () => {
  const { page } = await openPage(browser, { viewport: { width: 1260, height: 820 } });
  const probe = () => page.evaluate(() => [document.querySelector('#im-hero').getBoundingClientRect().width,
    getComputedStyle(document.querySelector('#im-hero .gv-hero-art')).display]);
  const wide = await probe();
  assert.ok(wide[0] >= 560, `hero ${wide[0]} px`);
  assert.equal(wide[1], 'block');
  await page.setViewportSize({ width: 1020, height: 660 });
  const narrow = await probe();
  assert.ok(narrow[0] < 560, `hero ${narrow[0]} px`);
  assert.equal(narrow[1], 'none');
  await page.context().close();
});

describe('files, fonts and icons', () => {
  test('every file the page and the font sheet name is a file of renderer/', () => {
    const html = readFileSync(path.join(rendererDir, 'index.html'), 'utf8');
    const refs = [...html.matchAll(/(?:src|href)="([^"#:]+)"/g)].map((m) => m[1]);
    assert.ok(refs.length >= 11);
    const css = readFileSync(path.join(rendererDir, 'fonts', 'be-vietnam-pro.css'), 'utf8');
    const fonts = [...css.matchAll(/url\(\.\/([^)]+)\)/g)].map((m) => path.join('fonts', m[1]));
    for (const ref of [...refs, ...fonts]) assert.ok(existsSync(path.join(rendererDir, ref)), ref);
    assert.equal(fonts.length, 12);
  });

  test('renderer/ holds exactly the embedded front-end files', () => {
    const walk = (dir) => readdirSync(path.join(rendererDir, dir), { withFileTypes: true }).flatMap((e) =>
      (e.isDirectory() ? walk(path.join(dir, e.name)) : [`/${path.join(dir, e.name)}`]));
    const fonts = ['latin', 'latin-ext', 'vietnamese'].flatMap((s) => [400, 500, 600, 700].map((w) =>
      `/fonts/files/be-vietnam-pro-${s}-${w}-normal.woff2`));
    const want = ['/index.html', '/app.css', '/favicon.svg', '/icon.png', '/core/icons.js', '/core/core.js',
      '/core/settings.js', '/core/boot.js', '/app/ops.js', '/app/grid.js', '/app/app.js', '/app/styles.css',
      '/src/app.css', '/fonts/be-vietnam-pro.css', '/fonts/OFL-LICENSE.txt', ...fonts];
    assert.deepEqual(walk('').sort(), want.sort());
  });

  test('every key the markup names has a text in both dictionaries', () => {
    const html = readFileSync(path.join(rendererDir, 'index.html'), 'utf8');
    const keys = [...html.matchAll(/data-i18n(?:-title|-placeholder)?="([^"]+)"/g)].map((m) => m[1]);
    assert.ok(keys.length > 30);
    for (const lang of ['vi', 'en']) {
      const d = dictionary(lang);
      assert.deepEqual(keys.filter((k) => typeof d[k] !== 'string'), [], lang);
    }
  });

  test('the font files are Be Vietnam Pro 5.1.1 as published', () => {
    const sizes = {
      latin: [21276, 21976, 22052, 22216],
      'latin-ext': [12928, 13528, 13612, 13776],
      vietnamese: [11484, 12140, 12160, 12428],
    };
    for (const [subset, list] of Object.entries(sizes)) {
      [400, 500, 600, 700].forEach((w, i) => {
        const f = path.join(rendererDir, 'fonts', 'files', `be-vietnam-pro-${subset}-${w}-normal.woff2`);
        assert.equal(statSync(f).size, list[i], f);
      });
    }
    assert.match(readFileSync(path.join(rendererDir, 'fonts', 'OFL-LICENSE.txt'), 'utf8'), /SIL OPEN FONT LICENSE Version 1\.1/);
  });

  test('the page draws its text in Be Vietnam Pro, Vietnamese included', async () => {
    const { page } = await openPage(browser);
    const got = await page.evaluate(async () => {
      await document.fonts.ready;
      const loaded = [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/['"]/g, ''));
      return [loaded.includes('Be Vietnam Pro'), document.fonts.check('500 13px "Be Vietnam Pro"', 'Xử lý ảnh'),
        getComputedStyle(document.body).fontFamily];
    });
    assert.deepEqual(got, [true, true, '"Be Vietnam Pro", "Segoe UI", system-ui, sans-serif']);
    await page.context().close();
  });

  test('icons: every name in use draws, an unknown name is empty, window buttons at 14 px', async () => {
    const { page } = await openPage(browser);
    const used = ['min', 'max', 'close', 'image', 'folder', 'trash', 'star', 'settings', 'info', 'play',
      'download', 'box', 'refresh', 'grip', 'crop', 'shield', 'rotate', 'resize', 'sun', 'stamp', 'compare', 'tick'];
    const got = await page.evaluate((names) => ({
      empty: names.filter((n) => coreIcons.svg(n).childElementCount === 0),
      unknown: coreIcons.svg('nope').childElementCount,
      cls: coreIcons.svg('min').getAttribute('class'),
      win: [...document.querySelectorAll('.core-winbtn svg')].map((s) => s.getBoundingClientRect().width),
      stroke: getComputedStyle(document.querySelector('.core-winbtn svg')).strokeWidth,
      count: Object.keys(coreIcons.paths).length,
    }), used);
    assert.deepEqual(got.empty, []);
    assert.equal(got.unknown, 0);
    assert.equal(got.cls, 'ico w-4 h-4');
    assert.deepEqual(got.win, [14, 14, 14]);
    assert.equal(got.stroke, '1.8px');
    assert.equal(got.count, 72);
    await page.context().close();
  });
});

describe('content security policy', () => {
  let page;
  let response;
  before(async () => {
    ({ page } = await openPage(browser, {
      before: (p) => p.on('response', (r) => { if (r.url().endsWith('/index.html')) response = r; }),
    }));
  });
  after(async () => { await page.context().close(); });

  test('the page is served with the shell\'s policy', async () => {
    assert.equal(response.headers()['content-security-policy'], policy());
    assert.match(policy(), /^default-src 'self'; connect-src 'self' ipc: \S+; script-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self'; object-src 'none'; frame-src 'none'$/);
  });

  test('an injected inline script and an inline handler do not run; an own script does', async () => {
    const got = await page.evaluate(async () => {
      const s = document.createElement('script');
      s.textContent = 'window.__inline = 1';
      document.head.appendChild(s);
      const b = document.createElement('button');
      b.setAttribute('onclick', 'window.__handler = 1');
      document.body.appendChild(b);
      b.click();
      b.remove();
      const own = document.createElement('script');
      own.src = 'app/grid.js';
      await new Promise((r) => { own.onload = r; own.onerror = r; document.head.appendChild(own); });
      return [window.__inline, window.__handler, typeof IM.grid];
    });
    assert.deepEqual(got, [undefined, undefined, 'object']);
  });
});
