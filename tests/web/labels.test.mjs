// Labels in tight places: the buttons of the step panel's segmented switches and the preset
// select either show their whole text or end it with an ellipsis; none is cut at its start.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch, openPage, screenshot, waitFor } from './harness.mjs';
import { imageBackEnd, presetList, workSettings } from './images.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const LONG = 'Ảnh sản phẩm WooCommerce cho cửa hàng thời trang mùa hè';

async function open(lang, fontScale) {
  const be = imageBackEnd();
  be.handlers.img_presets = () => [{ id: 'u1', name: LONG, builtin: false, opts: presetList()[0].opts }, ...presetList()];
  const r = await openPage(browser, {
    settings: workSettings({ lang, font_scale: fontScale, app: { ...workSettings().app, preset: 'u1' } }),
    handlers: be.handlers,
  });
  await waitFor(() => r.mock.callsOf('img_presets').length > 0, 'the presets');
  await r.page.waitForFunction(() => document.getElementById('im-preset').value === 'u1');
  return r;
}

// Whether an element's text shows whole or ends in an ellipsis. text-overflow takes effect only
// on a block container that clips its overflow and keeps its text on one line.
function labelState(el) {
  const cs = getComputedStyle(el);
  const ellipsis = cs.textOverflow === 'ellipsis' && cs.overflowX !== 'visible' && cs.whiteSpace === 'nowrap' &&
    ['block', 'inline-block', 'flow-root'].includes(cs.display);
  const box = el.getBoundingClientRect();
  const range = document.createRange();
  range.selectNodeContents(el);
  const text = range.getBoundingClientRect();
  return {
    label: el.textContent,
    fits: el.scrollWidth <= el.clientWidth,
    ellipsis,
    startsInside: text.left >= box.left + parseFloat(cs.paddingLeft) - 0.5,
  };
}

for (const [lang, fontScale] of [['en', 1], ['en', 1.3], ['vi', 1.3]]) {
  describe(`${lang} at text size ${fontScale}`, () => {
    let page;
    before(async () => { ({ page } = await open(lang, fontScale)); });
    after(async () => { await page.context().close(); });

    test('every segmented button of the step panel shows its label whole or with an ellipsis', async () => {
      await page.$eval('[data-seg="dest.mode"]', (e) => e.scrollIntoView());
      const states = await page.$$eval('.im-seg .gv-seg-item', (els, fn) => {
        const f = new Function(`return (${fn});`)();
        return els.filter((e) => e.offsetParent !== null).map(f);
      }, labelState.toString());
      assert.ok(states.length >= 3, JSON.stringify(states));
      for (const s of states) {
        assert.ok(s.fits || s.ellipsis, `"${s.label}" is cut without an ellipsis`);
        assert.ok(s.startsInside, `"${s.label}" is cut at its start`);
      }
      if (lang === 'en' && fontScale === 1.3) {
        assert.ok(states.some((s) => !s.fits), 'no label needs an ellipsis here: the case is not tight');
        await screenshot(page, 'labels-en-130');
      }
    });

    test('the preset select ends a long name with an ellipsis', async () => {
      const st = await page.$eval('#im-preset', (sel) => {
        const cs = getComputedStyle(sel);
        const g = document.createElement('canvas').getContext('2d');
        g.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
        const shown = sel.options[sel.selectedIndex].textContent;
        const room = sel.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
        return {
          shown, wide: g.measureText(shown).width > room, clips: cs.overflowX !== 'visible', textOverflow: cs.textOverflow,
          whiteSpace: cs.whiteSpace, appearance: cs.appearance,
        };
      });
      assert.equal(st.shown, LONG);
      assert.ok(st.wide, 'the name fits: the case is not tight');
      // The window's engine draws a native menu list's text without an ellipsis, so the select is
      // drawn by the page.
      assert.deepEqual([st.textOverflow, st.clips, st.whiteSpace, st.appearance], ['ellipsis', true, 'nowrap', 'none']);
    });
  });
}
