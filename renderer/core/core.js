// The core of the page: the only script that talks to the shell's bridge. It loads the
// dictionary and the look from the settings, switches pages, shows toasts, sends settings
// patches and tells the back end when the page has been drawn. Every other script goes through
// the `core` object published here.
(function () {
  'use strict';

  const TOAST_MS = 1600;
  const READY_TIMER_MS = 150;

  // ---- bridge --------------------------------------------------------------------------
  function bridge() {
    const b = window.__shell;
    if (!b || typeof b.invoke !== 'function') throw new Error('the shell bridge is missing');
    return b;
  }

  function invoke(cmd, args) {
    try {
      return Promise.resolve(bridge().invoke(cmd, args == null ? {} : args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // The handler gets the event's payload, never the shell's envelope.
  function listen(event, handler) {
    try {
      return Promise.resolve(bridge().listen(event, function (env) {
        handler(env == null ? env : env.payload);
      }));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // ---- texts ---------------------------------------------------------------------------
  let i18n = { lang: 'vi', dict: {}, fallback: {}, languages: [] };

  function isListLike(vars) {
    return Array.isArray(vars) || (typeof vars === 'object' && typeof vars.length === 'number');
  }

  // Fills "{name}" placeholders in one pass, so a value holding "{x}" is not filled again.
  // With a list of values the last numbered placeholder of the text takes the rest of the
  // list joined with "|" (message arguments may themselves hold "|", as paths can).
  function fill(text, vars) {
    if (vars == null) return text;
    let lastIndex = -1;
    let rest = null;
    if (isListLike(vars)) {
      const re = /\{(\d+)\}/g;
      let m;
      while ((m = re.exec(text)) !== null) lastIndex = Math.max(lastIndex, Number(m[1]));
      if (lastIndex >= 0 && vars.length > lastIndex + 1) {
        const parts = [];
        for (let i = lastIndex; i < vars.length; i++) parts.push(vars[i] == null ? '' : String(vars[i]));
        rest = parts.join('|');
      }
    }
    return text.replace(/\{(\w+)\}/g, function (whole, name) {
      if (rest !== null && name === String(lastIndex)) return rest;
      const v = vars[name];
      return v === null || v === undefined ? whole : String(v);
    });
  }

  function t(key, vars, def) {
    let text = i18n.dict ? i18n.dict[key] : undefined;
    if (text === undefined || text === null) text = i18n.fallback ? i18n.fallback[key] : undefined;
    if (text !== undefined && text !== null) return fill(String(text), vars);
    if (def !== undefined && def !== null && def !== '') return fill(String(def), vars);
    return key;
  }

  // A failure as the user reads it. A command rejects with a message key and its arguments
  // ("img.err.io|No space left on device"): the key's text with them as {0}, {1} ... Any other
  // failure is a fault of the page's own code and reads as a damaged image.
  function errText(e) {
    if (typeof e !== 'string') {
      if (e != null) console.error(e);
      return t('img.err.broken');
    }
    const parts = e.split('|');
    return t(parts[0], parts.length > 1 ? parts.slice(1) : undefined);
  }

  function hydrate(root) {
    const scope = root || document;
    const sel = '[data-i18n],[data-i18n-title],[data-i18n-placeholder]';
    const els = Array.from(scope.querySelectorAll(sel));
    if (scope.matches && scope.matches(sel)) els.unshift(scope);
    for (const el of els) {
      const key = el.getAttribute('data-i18n');
      if (key) {
        let icon = null;
        for (const c of el.children) {
          if (c.tagName.toLowerCase() === 'svg' && c.classList.contains('ico')) { icon = c; break; }
        }
        el.textContent = t(key, undefined, el.textContent);
        if (icon) el.insertBefore(icon, el.firstChild);
      }
      const title = el.getAttribute('data-i18n-title');
      if (title) el.title = t(title);
      const ph = el.getAttribute('data-i18n-placeholder');
      if (ph) el.setAttribute('placeholder', t(ph));
    }
  }

  // ---- look ----------------------------------------------------------------------------
  const darkQuery = window.matchMedia('(prefers-color-scheme: dark)');

  function applyLook(s) {
    if (!s) return;
    const root = document.documentElement;
    let theme = s.theme;
    if (theme === 'system') theme = darkQuery.matches ? 'dark' : 'light';
    if (theme != null) root.setAttribute('data-theme', String(theme));
    if (s.accent != null) root.setAttribute('data-accent', String(s.accent));
    root.style.setProperty('--fs', s.font_scale ? String(s.font_scale) : '1');
    if (s.lang != null) root.setAttribute('lang', String(s.lang));
  }

  function onSchemeChange() { applyLook(core.settings); }
  if (darkQuery.addEventListener) darkQuery.addEventListener('change', onSchemeChange);
  else if (darkQuery.addListener) darkQuery.addListener(onSchemeChange);

  // ---- dictionary and settings changes -------------------------------------------------
  async function loadDictionary(lang) {
    const rec = await invoke('i18n_get', { lang: lang });
    i18n = rec || { lang: 'vi', dict: {}, fallback: {}, languages: [] };
    hydrate(document);
    window.dispatchEvent(new CustomEvent('i18n-changed', { detail: i18n.lang }));
  }

  const settingsHooks = [];
  // Changes run one after another, so hooks never see them out of order or with the
  // dictionary of another language.
  let changeChain = Promise.resolve();

  async function runChange(next) {
    const old = core.settings;
    core.settings = next;
    applyLook(next);
    if (!old || !next || old.lang !== next.lang) await loadDictionary(next ? next.lang : undefined);
    for (const h of settingsHooks.slice()) {
      try {
        h(next, old);
      } catch (e) {
        console.error('settings hook failed', e);
      }
    }
  }

  function settingsChange(next) {
    const run = changeChain.then(function () { return runChange(next); });
    changeChain = run.catch(function (e) { console.error('settings change failed', e); });
    return run;
  }

  // ---- pages, toast, save --------------------------------------------------------------
  const pageHooks = {};

  function go(id) {
    const target = document.querySelector('[data-page="' + cssEscape(id) + '"]');
    if (id == null || !target) return;
    for (const sec of document.querySelectorAll('[data-page]')) sec.hidden = sec !== target;
    for (const a of document.querySelectorAll('[data-nav]')) {
      const on = a.getAttribute('data-nav') === String(id);
      a.classList.toggle('is-on', on);
      if (on) a.setAttribute('aria-current', 'page');
      else a.removeAttribute('aria-current');
    }
    core.current = String(id);
    const hooks = pageHooks[id];
    if (hooks && typeof hooks.onShow === 'function') hooks.onShow();
  }

  function cssEscape(v) {
    return String(v).replace(/["\\]/g, '\\$&');
  }

  let toastTimer = 0;
  function toast(text) {
    const el = document.getElementById('core-toast');
    if (!el) return;
    el.textContent = text == null ? '' : String(text);
    el.classList.add('is-on');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { el.classList.remove('is-on'); }, TOAST_MS);
  }

  function save(patch) {
    return invoke('settings_set', { patch: patch });
  }

  // ---- start ---------------------------------------------------------------------------
  let started = false;

  // Inputs that take typed text; check boxes, sliders and the like get no menu either.
  const TEXT_INPUTS = ['', 'text', 'search', 'number', 'email', 'url', 'tel', 'password'];

  function isTextField(el) {
    const f = el && el.closest ? el.closest('input, textarea') : null;
    if (!f) return false;
    return f.tagName.toLowerCase() === 'textarea' ||
      TEXT_INPUTS.indexOf((f.getAttribute('type') || '').toLowerCase()) >= 0;
  }

  function onKeyDown(e) {
    const k = e.key;
    if (k === 'F5' || (e.ctrlKey && (k === 'r' || k === 'R'))) e.preventDefault();
  }

  function onContextMenu(e) {
    if (!isTextField(e.target)) e.preventDefault();
  }

  function scheduleReady() {
    let sent = false;
    function send() {
      if (sent) return;
      sent = true;
      invoke('ui_ready', {}).catch(function (e) { console.error('ui_ready failed', e); });
    }
    requestAnimationFrame(send);
    setTimeout(send, READY_TIMER_MS);
  }

  async function start() {
    if (started) return;
    started = true;
    window.coreIconHydrate(document);
    const replies = await Promise.all([invoke('core_info', {}), invoke('settings_get', {})]);
    const info = replies[0];
    core.info = info;
    if (info && info.name) {
      document.title = info.name;
      const n = document.getElementById('core-app-name');
      if (n) n.textContent = info.name;
    }
    await settingsChange(replies[1]);
    await listen('settings-changed', function (s) { settingsChange(s); });
    await listen('nav', function (id) { go(id); });
    for (const a of document.querySelectorAll('[data-nav]')) {
      a.addEventListener('click', function () { go(a.getAttribute('data-nav')); });
    }
    for (const b of document.querySelectorAll('[data-win]')) {
      b.addEventListener('click', function () {
        invoke('win_action', { action: b.getAttribute('data-win') }).catch(function (e) {
          console.error('win_action failed', e);
        });
      });
    }
    document.addEventListener('contextmenu', onContextMenu);
    document.addEventListener('keydown', onKeyDown);
    // An empty start page counts as none given.
    let first = info && info.startPage ? info.startPage : null;
    if (first == null) {
      const link = document.querySelector('[data-nav]');
      first = link ? link.getAttribute('data-nav') : 'settings';
    }
    go(first);
    scheduleReady();
  }

  const core = {
    invoke: invoke,
    listen: listen,
    t: t,
    errText: errText,
    hydrate: hydrate,
    go: go,
    toast: toast,
    save: save,
    start: start,
    page: function (id, hooks) { pageHooks[id] = hooks || {}; },
    onSettings: function (handler) { settingsHooks.push(handler); },
    settings: null,
    info: null,
    current: null,
  };
  Object.defineProperty(core, 'i18n', { get: function () { return i18n; }, enumerable: true });

  window.core = core;
  window.t = t;
})();
