// The preview stage in its awkward states: a failed preview covers the images of the one
// before it, and the "before" and "after" tags of a very narrow result stay on their sides.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch, openPage, screenshot, waitFor } from './harness.mjs';
import { imageBackEnd, png, previewBytes, workSettings } from './images.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const BLUE = [20, 60, 230];

async function open(preview, settings = workSettings()) {
  const be = imageBackEnd();
  be.preview = preview;
  const r = await openPage(browser, { settings, handlers: be.handlers });
  await waitFor(() => r.mock.callsOf('img_presets').length > 0, 'the first settings record');
  await r.page.evaluate(() => IM.test.add(['/p/a.jpg', '/p/b.jpg']));
  return r;
}

// How many pixels of the stage, as the screen shows it, carry the preview's blue, even as a
// faint tint (the stage, the panel and the red error text all have less blue than red).
async function bluePixels(page) {
  const shot = await page.locator('#im-stage').screenshot();
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i + 2] - d[i] > 8) n++;
    return { n, all: d.length / 4 };
  }, shot.toString('base64'));
}

describe('error overlay', () => {
  test('a failed preview hides the previous images until a later one succeeds', async () => {
    const { page } = await open(({ id }) => {
      if (id === 2) throw 'img.err.broken';
      return previewBytes({ w: 400, h: 300, srcW: 400, srcH: 300, srcBytes: 9000, outBytes: 8000, quality: 80, ext: 'png', id },
        png(40, 30, BLUE), png(40, 30, BLUE));
    });
    await page.waitForFunction(() => IM.test.info !== null);
    const shown = await bluePixels(page);
    assert.ok(shown.n > shown.all / 4, `the first preview shows: ${JSON.stringify(shown)}`);

    await page.evaluate(() => IM.grid.select(2));
    await page.waitForFunction(() => !document.getElementById('im-pv-err').hidden);
    assert.equal(await page.textContent('#im-pv-err'), 'Ảnh hỏng, không đọc được');
    await screenshot(page, 'preview-error-cover');
    const covered = await bluePixels(page);
    assert.equal(covered.n, 0, `the old preview shows through the error: ${JSON.stringify(covered)}`);

    await page.evaluate(() => IM.grid.select(1));
    await page.waitForFunction(() => document.getElementById('im-pv-err').hidden && IM.test.info !== null);
    const back = await bluePixels(page);
    assert.ok(back.n > back.all / 4, `the later preview shows: ${JSON.stringify(back)}`);
    await page.context().close();
  });
});

describe('before and after tags', () => {
  const rects = (page) => page.evaluate(() => {
    const r = (id) => {
      const b = document.getElementById(id).getBoundingClientRect();
      return { left: b.left, right: b.right, top: b.top, width: b.width };
    };
    return { l: r('im-tag-l'), r: r('im-tag-r'), box: r('im-fit'), stage: r('im-stage') };
  });

  test('a 13 x 1000 result keeps "before" at the left and "after" at the right, apart', async () => {
    const { page } = await open(({ id }) => previewBytes(
      { w: 13, h: 1000, srcW: 13, srcH: 1000, srcBytes: 3000, outBytes: 2000, quality: 80, ext: 'png', id },
      png(13, 1000, BLUE), png(13, 1000, [200, 60, 40])));
    await page.waitForFunction(() => IM.test.info !== null);
    await screenshot(page, 'preview-narrow-tags');
    const g = await rects(page);
    assert.ok(g.box.width < 10, `the box is ${g.box.width}px wide`);
    assert.ok(g.l.right <= g.r.left, `the tags cross: ${JSON.stringify(g)}`);
    // Centred on the box, inside the stage.
    const centre = g.box.left + g.box.width / 2;
    assert.ok(Math.abs((g.l.left + g.r.right) / 2 - centre) <= 1, JSON.stringify(g));
    assert.ok(g.l.left >= g.stage.left && g.r.right <= g.stage.right, JSON.stringify(g));
    assert.equal(g.l.top, g.r.top);
    await page.context().close();
  });

  test('the tags keep their 8px insets down to the width both need, and stay apart below it', async () => {
    let width = 1000;
    let height = 1000;
    const { page } = await open(({ id }) => previewBytes(
      { w: width, h: height, srcW: width, srcH: height, srcBytes: 3000, outBytes: 2000, quality: 80, ext: 'png', id },
      png(8, 8, BLUE), png(8, 8, [200, 60, 40])));
    await page.waitForFunction(() => IM.test.info !== null);
    const first = await rects(page);
    // Both tags with their insets and an 8px gap between them.
    const need = Math.ceil(first.l.width + first.r.width + 24);
    height = await page.$eval('#im-stage', (e) => e.clientHeight);
    for (const w of [need + 37, need, need - 1, need - 15]) {
      width = w;
      await page.evaluate(() => IM.home.refresh(0));
      await page.waitForFunction((x) => IM.test.info && IM.test.info.w === x, w);
      const g = await rects(page);
      assert.equal(g.box.width, w, `box ${JSON.stringify(g.box)}`);
      assert.ok(g.r.left - g.l.right >= 8 - 0.01, `${w}px: tags ${g.r.left - g.l.right}px apart`);
      if (w >= need) {
        assert.ok(Math.abs(g.l.left - g.box.left - 8) < 0.01, `${w}px: before at ${g.l.left - g.box.left}`);
        assert.ok(Math.abs(g.box.right - g.r.right - 8) < 0.01, `${w}px: after at ${g.box.right - g.r.right}`);
      } else {
        const centre = g.box.left + g.box.width / 2;
        assert.ok(Math.abs((g.l.left + g.r.right) / 2 - centre) <= 0.5, `${w}px: ${JSON.stringify(g)}`);
      }
    }
    await page.context().close();
  });
});
