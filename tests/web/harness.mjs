// The page test harness: the real renderer/ files in headless Chromium, served under the
// program's own content security policy, with a scriptable stand-in of the shell's bridge.
//
// The stand-in keeps the bridge's contract: `window.__shell.invoke(cmd, args)` resolves with a
// JSON value or an ArrayBuffer and rejects with a string; `listen(event, cb)` hands `cb` the
// envelope {event, payload} and resolves with an unlisten function; `__emit(event, json)` is
// how the back end (here: the test) pushes an event.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '..', '..');
export const rendererDir = path.join(root, 'renderer');
export const ORIGIN = 'http://mirvo.test';
export const outDir = process.env.MIRVO_WEB_OUT || path.join(here, 'out');

const CONTENT_TYPES = {
  html: 'text/html; charset=utf-8',
  js: 'text/javascript; charset=utf-8',
  css: 'text/css; charset=utf-8',
  svg: 'image/svg+xml',
  png: 'image/png',
  woff2: 'font/woff2',
  txt: 'text/plain; charset=utf-8',
};

let cachedPolicy = null;
// The policy as the program's shell sends it, printed by a small tool built with the program.
export function policy() {
  if (cachedPolicy === null) {
    const tool = process.env.MIRVO_PRINT_CSP;
    if (!tool) throw new Error('MIRVO_PRINT_CSP names no tool (run the page tests through ctest)');
    cachedPolicy = execFileSync(tool, { encoding: 'utf8' }).trim();
  }
  return cachedPolicy;
}

export function dictionary(lang) {
  return JSON.parse(readFileSync(path.join(root, 'src', 'base', 'dict', `${lang}.json`), 'utf8'));
}

export const LANGUAGES = [
  { code: 'vi', name: 'Tiếng Việt' },
  { code: 'en', name: 'English' },
];

export function defaultSettings() {
  return {
    theme: 'dark', accent: 'auto', lang: 'vi', font_scale: 1,
    autostart: false, start_hidden: false, close_to_tray: false,
    app: { preset: 'web', work: null, dest: null, threads: 0 },
  };
}

export function defaultInfo() {
  return {
    name: 'Mirvo Image', version: '0.1.1', identifier: 'vn.mirvo.image',
    dataDir: '/home/test/.local/share/vn.mirvo.image', startPage: null,
  };
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// The back end as the page sees it. Handlers may be replaced per test; each gets (args, mock)
// and returns a JSON value, a Uint8Array (sent as raw bytes) or throws a string (a rejection).
export class Mock {
  constructor(page, opts = {}) {
    this.page = page;
    this.calls = [];
    this.settings = { ...defaultSettings(), ...(opts.settings || {}) };
    this.info = { ...defaultInfo(), ...(opts.info || {}) };
    this.handlers = {
      core_info: () => this.info,
      settings_get: () => this.settings,
      i18n_get: ({ lang }) => {
        const served = lang === 'en' ? 'en' : 'vi';
        return { lang: served, dict: dictionary(served), fallback: dictionary('vi'), languages: LANGUAGES };
      },
      // Like the settings store: merge, correct, announce, then answer with the new record.
      settings_set: async ({ patch }) => {
        const next = { ...this.settings, ...patch, app: { ...this.settings.app, ...(patch.app || {}) } };
        next.font_scale = clamp(Number(next.font_scale) || 1, 0.85, 1.3);
        next.app.threads = clamp(Math.trunc(Number(next.app.threads) || 0), 0, 32);
        this.settings = next;
        await this.emit('settings-changed', next);
        return next;
      },
      win_action: () => null,
      ui_ready: () => null,
      open_data_dir: () => null,
      quit_app: () => null,
      ...(opts.handlers || {}),
    };
  }

  async handle(cmd, args) {
    this.calls.push({ cmd, args });
    const h = this.handlers[cmd];
    if (!h) return { err: `Command ${cmd} not found` };
    try {
      const v = await h(args, this);
      if (v instanceof Uint8Array) return { bytes: Buffer.from(v).toString('base64') };
      return { value: v === undefined ? null : v };
    } catch (e) {
      return { err: typeof e === 'string' ? e : String(e && e.message ? e.message : e) };
    }
  }

  callsOf(cmd) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  async emit(event, payload) {
    await this.page.evaluate(([e, p]) => window.__shell.__emit(e, p), [event, JSON.stringify(payload)]);
  }
}

// Runs in the page before any of its scripts: the stand-in of the shell's injected bridge.
function bridgeScript() {
  const listeners = new Map();
  let next = 1;
  const toBuffer = (b64) => {
    const bin = atob(b64);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return bytes.buffer;
  };
  window.__shell = {
    invoke(cmd, args) {
      return window.__mirvoBackEnd(String(cmd), JSON.parse(JSON.stringify(args ?? {}))).then((r) => {
        if ('err' in r) throw r.err;
        if ('bytes' in r) return toBuffer(r.bytes);
        return r.value;
      });
    },
    listen(event, cb) {
      const id = next++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, cb);
      return Promise.resolve(() => listeners.get(event).delete(id));
    },
    startDragging() { return window.__mirvoBackEnd('__startDragging', {}).then(() => undefined); },
    toggleMaximize() { return window.__mirvoBackEnd('__toggleMaximize', {}).then(() => undefined); },
    __emit(event, payloadJson) {
      const payload = JSON.parse(payloadJson);
      for (const cb of Array.from((listeners.get(event) || new Map()).values())) cb({ event, payload });
    },
  };
}

function lookup(urlPath) {
  // The shell's rule: a name that is no file falls back to the page.
  let name = decodeURIComponent(urlPath.replace(/\/$/, '')).replace(/^\//, '');
  if (!name) name = 'index.html';
  const candidates = [name, `${name}.html`, `${name}/index.html`, 'index.html'];
  for (const c of candidates) {
    const file = path.join(rendererDir, c);
    if (file.startsWith(rendererDir + path.sep) && existsSync(file)) {
      try {
        return { file, body: readFileSync(file) };
      } catch {
        // a folder: try the next name
      }
    }
  }
  throw new Error('renderer/index.html is missing');
}

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--font-render-hinting=none'],
  });
}

// A new page with its own stand-in back end. Options: settings, info, handlers (see Mock),
// colorScheme, viewport, clock (install the fake clock before the page loads),
// before(page, mock) to run before the page is opened. Resolves once the page has sent
// `ui_ready` (unless `waitReady` is false).
export async function openPage(browser, opts = {}) {
  const context = await browser.newContext({
    viewport: opts.viewport || { width: 1260, height: 820 },
    colorScheme: opts.colorScheme || 'dark',
    reducedMotion: 'reduce',
  });
  const page = await context.newPage();
  const mock = new Mock(page, opts);
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') page.errors.push(m.text());
  });
  await context.exposeBinding('__mirvoBackEnd', (_source, cmd, args) => mock.handle(cmd, args));
  await context.addInitScript(bridgeScript);
  if (opts.clock) await page.clock.install({ time: opts.clock === true ? undefined : opts.clock.time });
  if (opts.clock && opts.clock.pauseAt) await page.clock.pauseAt(opts.clock.pauseAt);
  const csp = policy();
  await context.route(`${ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    const { file, body } = lookup(url.pathname);
    const ext = path.extname(file).slice(1);
    const headers = { 'content-type': CONTENT_TYPES[ext] || 'application/octet-stream' };
    if (ext === 'html') headers['content-security-policy'] = csp;
    await route.fulfill({ status: 200, headers, body });
  });
  if (opts.before) await opts.before(page, mock);
  await page.goto(`${ORIGIN}/${opts.path || 'index.html'}`);
  if (opts.waitReady !== false) await waitFor(() => mock.callsOf('ui_ready').length > 0, 'ui_ready');
  return { page, mock, context };
}

export async function waitFor(pred, what, ms = 5000) {
  const end = Date.now() + ms;
  while (!(await pred())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

export async function screenshot(page, name) {
  mkdirSync(outDir, { recursive: true });
  const file = path.join(outDir, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}
