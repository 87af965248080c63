// The image pages: the home page (the image list, adding and removing, the batch run and its
// progress, the question dialog, the close question, storing the work options), the preview
// comparison, the preset choice, and the settings page's row for the number of images processed
// at once.
(function () {
  'use strict';
  const IM = (window.IM = window.IM || {});
  const $ = function (id) { return document.getElementById(id); };

  const MAX_THREADS = 32;
  const STORE_MS = 500;
  const PREVIEW_MS = 250;
  const FRAME_WAIT_MS = 100;
  const DEFAULT_DEST = { mode: 'sub', sub: 'anh-da-xu-ly', folder: '' };
  const PRESET_EXT = /\.mirvoimage$/i;

  // ---- threads row of the settings page ----------------------------------------------------
  const field = $('im-threads');

  function readThreads() {
    const n = parseInt(field.value, 10);
    if (!Number.isFinite(n)) return 0;
    return Math.min(MAX_THREADS, Math.max(0, n));
  }

  field.addEventListener('change', function () {
    core.save({ app: { threads: readThreads() } }).then(function () {
      core.toast(t('core.set.saved'));
    }, function (e) {
      core.toast(errText(e));
    });
  });

  // ---- number, size and error texts --------------------------------------------------------
  const formats = new Map();
  function num(v, digits) {
    const d = digits || 0;
    const loc = core.settings && core.settings.lang === 'en' ? 'en-US' : 'vi-VN';
    const key = loc + d;
    let f = formats.get(key);
    if (!f) {
      f = new Intl.NumberFormat(loc, { minimumFractionDigits: d, maximumFractionDigits: d });
      formats.set(key, f);
    }
    return f.format(Number(v) || 0);
  }

  function bytes(b) {
    const n = Number(b) || 0;
    if (n < 1048576) return num(Math.ceil(n / 1024), 0) + ' KB';
    if (n < 1073741824) return num(n / 1048576, n < 10485760 ? 2 : 1) + ' MB';
    return num(n / 1073741824, 2) + ' GB';
  }

  function saving(a, b) {
    const p = a ? Math.round((1 - b / a) * 100) : 0;
    return p >= 0 ? t('img.less', { p: Math.abs(p) }) : t('img.more', { p: -p });
  }

  const errText = core.errText;

  function toastErr(e) { core.toast(errText(e)); }

  // ---- the step panel ----------------------------------------------------------------------
  // ops.js publishes the panel as IM.ops (set, work, dest, onChange, relabel). Until it has that
  // form, a plain holder of the two records stands in, so the page works without the cards.
  function holder() {
    let work = null;
    let dest = null;
    let handler = function () {};
    const copy = function (v) { return v == null ? v : JSON.parse(JSON.stringify(v)); };
    const SECTIONS = ['orient', 'crop', 'resize', 'adjust', 'logo', 'meta', 'out'];
    return {
      set: function (w, d) {
        if (!w || typeof w !== 'object' || !Array.isArray(w.order)) throw new Error('damaged options');
        for (const s of SECTIONS) if (!w[s] || typeof w[s] !== 'object') throw new Error('damaged options');
        work = copy(w);
        if (d != null) dest = copy(d);
      },
      get work() { return copy(work); },
      get dest() { return copy(dest); },
      onChange: function (h) { handler = h; },
      relabel: function () {},
      // Stands for an edit in the cards: changes the record and reports it.
      __edit: function (fn) {
        fn(work, dest);
        handler(copy(work), copy(dest));
      },
    };
  }
  if (!IM.ops || typeof IM.ops.set !== 'function') IM.ops = holder();
  const panel = IM.ops;

  // ---- page state --------------------------------------------------------------------------
  let items = [];
  const map = new Map();
  let filter = 'all';
  let phase = 'idle';
  let sum = null;
  let total = 0;
  let overwrote = false;
  let ready = false;
  let stopping = false;
  let runs = 0;
  let ended = false;  // the page knows that the last run is over
  let heard = 0;      // run events received
  let localCur = 'woo';
  let presetList = [];

  const heroEl = $('im-hero');
  const heroT = $('im-hero-t');
  const heroS = $('im-hero-s');
  const addBtn = $('im-add');
  const addDirBtn = $('im-add-dir');
  const clearBtn = $('im-clear');
  const openBtn = $('im-open');
  const stopBtn = $('im-stop');
  const prog = $('im-prog');
  const progBar = prog.firstElementChild;
  const pvEl = $('im-pv');
  const tools = $('im-tools');
  const filterEl = $('im-filter');
  const delBtn = $('im-del');
  const gridEl = $('im-grid');
  const runBtn = $('im-run');
  const runT = $('im-run-t');
  const drop = $('im-drop');

  function viewList() {
    return filter === 'all' ? items.slice() : items.filter(function (it) { return it.st === filter; });
  }

  function caption(it) {
    if (it.st === 'ok' && it.res) return bytes(it.size0 != null ? it.size0 : it.size) + ' → ' + bytes(it.res.outBytes);
    if (it.st === 'err') return errText(it.res ? it.res.err : '');
    if (it.bad) return errText(it.bad);
    if (it.w && it.h) return it.w + '×' + it.h + ' · ' + bytes(it.size);
    return bytes(it.size);
  }

  // ---- summary block, filter bar, run button -----------------------------------------------
  function hero() {
    const n = items.length;
    const running = phase === 'run';
    const s = sum;
    heroEl.classList.toggle('is-empty', n === 0);
    let title;
    let sub;
    if (n === 0) {
      title = t('img.hero.empty');
      sub = t('img.hero.empty_sub');
    } else if (running) {
      title = t('img.hero.run', { n: num(s ? s.done + s.failed : 0), t: num(total) });
      if (stopping) sub = t('img.stopping');
      else if (s) sub = t('img.hero.run_sub', { a: bytes(s.inBytes), b: bytes(s.outBytes) });
      else sub = t('img.hero.start');
    } else if (phase === 'done' && s) {
      title = t(s.stopped ? 'img.hero.stopped' : 'img.hero.done', { n: num(s.done), t: num(s.total) });
      const parts = [];
      if (s.done) parts.push(bytes(s.inBytes) + ' → ' + bytes(s.outBytes) + ' (' + saving(s.inBytes, s.outBytes) + ')');
      if (s.failed) parts.push(t('img.hero.failed', { n: num(s.failed) }));
      parts.push(t('img.hero.sec', { s: num((Number(s.ms) || 0) / 1000, 1) }));
      sub = parts.join(' · ');
    } else {
      let size = 0;
      for (const it of items) size += Number(it.size) || 0;
      title = t('img.hero.have', { n: num(n) });
      sub = t('img.hero.have_sub', { s: bytes(size) });
    }
    heroT.textContent = title;
    heroS.textContent = sub;
    addBtn.hidden = running;
    addDirBtn.hidden = running;
    clearBtn.hidden = n === 0 || running;
    openBtn.hidden = !(phase === 'done' && s && s.done);
    stopBtn.hidden = !running;
    prog.hidden = !running;
    const scale = running && total ? Math.min(1, ((s ? s.done + s.failed : 0)) / total) : 0;
    progBar.style.transform = 'scaleX(' + scale + ')';
    pvEl.hidden = n === 0;
    tools.hidden = n === 0;
    gridEl.hidden = n === 0;
    runBtn.disabled = n === 0 || running;
    runT.textContent = running ? t('img.running') : n ? t('img.run_n', { n: num(n) }) : t('img.run');
    delBtn.disabled = running;
    if (n !== 0) IM.grid.queue();
  }

  function tabs() {
    const count = { all: items.length, ok: 0, err: 0 };
    for (const it of items) if (it.st === 'ok' || it.st === 'err') count[it.st]++;
    for (const b of filterEl.querySelectorAll('[data-v]')) {
      const v = b.getAttribute('data-v');
      b.textContent = t('img.filter.' + v) + ' ' + num(count[v]);
      b.classList.toggle('is-on', v === filter);
      b.hidden = v !== 'all' && count[v] === 0 && v !== filter;
    }
  }

  filterEl.addEventListener('click', function (e) {
    const b = e.target.closest('[data-v]');
    if (!b) return;
    filter = b.getAttribute('data-v');
    gridEl.scrollTop = 0;
    tabs();
    IM.grid.set(viewList());
  });

  // ---- adding ------------------------------------------------------------------------------
  async function add(paths) {
    if (!Array.isArray(paths) || paths.length === 0) return;
    const images = [];
    const presetFiles = [];
    for (const p of paths) (PRESET_EXT.test(String(p)) ? presetFiles : images).push(String(p));
    for (const p of presetFiles) await importPreset(p);
    if (images.length === 0) return;
    if (core.current !== 'home') core.go('home');
    let r;
    try {
      r = await core.invoke('img_add', { paths: images });
    } catch (e) {
      toastErr(e);
      return;
    }
    const fresh = [];
    for (const it of (r && Array.isArray(r.items) ? r.items : [])) {
      if (!it || map.has(it.id)) continue;
      fresh.push(keep(it));
    }
    const other = Number(r && r.other) || 0;
    if (fresh.length && phase === 'done') phase = 'idle';
    if (!fresh.length) core.toast(t(other ? 'img.no_image' : 'img.dup'));
    else if (other) core.toast(t('img.skipped', { n: num(other) }));
    hero();
    tabs();
    IM.grid.set(viewList());
    if (fresh.length && !map.has(IM.grid.sel)) IM.grid.select(items[0].id);
  }

  async function pick(kind) {
    let paths = [];
    try {
      paths = await core.invoke('img_pick', { kind: kind });
    } catch (e) {
      paths = [];
    }
    if (Array.isArray(paths)) await add(paths);
  }

  addBtn.addEventListener('click', function () { pick('images'); });
  addDirBtn.addEventListener('click', function () { pick('folder'); });
  heroEl.addEventListener('click', function (e) {
    if (items.length === 0 && !e.target.closest('button')) pick('images');
  });

  // Files dragged onto the window: the shell reports them as events with the full paths.
  core.listen('drag-enter', function () {
    if (items.length && phase !== 'run') drop.hidden = false;
  });
  core.listen('drag-leave', function () { drop.hidden = true; });
  core.listen('drag-drop', function (p) {
    drop.hidden = true;
    if (phase === 'run') {
      core.toast(t('img.err.busy'));
      return;
    }
    add(p && Array.isArray(p.paths) ? p.paths : []);
  });

  // ---- removing and clearing ---------------------------------------------------------------
  async function del() {
    const id = IM.grid.sel;
    const view = IM.grid.view;
    let i = -1;
    for (let k = 0; k < view.length; k++) if (view[k].id === id) { i = k; break; }
    if (id == null || i < 0 || phase === 'run') return;
    try {
      await core.invoke('img_remove', { ids: [id] });
    } catch (e) {
      toastErr(e);
      return;
    }
    const next = view[i + 1] || view[i - 1] || null;
    const at = items.indexOf(map.get(id));
    if (at >= 0) items.splice(at, 1);
    map.delete(id);
    IM.grid.set(viewList());
    IM.grid.forget([id]);
    hero();
    tabs();
    IM.grid.select(next ? next.id : null);
  }

  delBtn.addEventListener('click', del);
  gridEl.addEventListener('keydown', function (e) {
    if (e.key === 'Delete') {
      e.preventDefault();
      del();
    }
  });

  async function clear() {
    try {
      await core.invoke('img_clear', {});
    } catch (e) {
      toastErr(e);
      return;
    }
    IM.grid.forget();
    items = [];
    map.clear();
    filter = 'all';
    phase = 'idle';
    sum = null;
    IM.grid.set([]);
    IM.grid.select(null);
    hero();
    tabs();
    refresh(0);
  }

  clearBtn.addEventListener('click', clear);

  // ---- running -----------------------------------------------------------------------------
  async function run() {
    if (items.length === 0 || phase === 'run') return;
    const opts = panel.work;
    const dest = panel.dest;
    const over = !!dest && dest.mode === 'overwrite';
    if (over) {
      const ok = await ask(t('img.over.title', { n: num(items.length) }), t('img.over.text'), t('img.over.ok'));
      if (ok !== true || phase === 'run') return;
    }
    for (const it of items) {
      it.st = '';
      it.res = null;
      delete it.size0;
    }
    filter = 'all';
    sum = null;
    total = items.length;
    phase = 'run';
    overwrote = over;
    stopping = false;
    ended = false;
    const mine = ++runs;
    hero();
    tabs();
    IM.grid.set(viewList());
    const s = core.settings;
    const threads = s && s.app && Number.isFinite(Number(s.app.threads)) ? Number(s.app.threads) : 0;
    try {
      await core.invoke('img_run', { opts: opts, dest: dest, threads: threads });
    } catch (e) {
      // A refused run sends no events. A fast "img-done" may already have ended this run.
      if (mine === runs && phase === 'run') {
        phase = 'idle';
        hero();
      }
      toastErr(e);
    }
  }

  runBtn.addEventListener('click', run);

  stopBtn.addEventListener('click', function () {
    core.invoke('img_stop', {}).catch(function (e) { console.error('img_stop failed', e); });
    stopping = true;
    heroS.textContent = t('img.stopping');
  });

  openBtn.addEventListener('click', function () {
    core.invoke('img_reveal', { id: null }).catch(toastErr);
  });

  core.listen('img-progress', function (p) {
    heard++;
    if (!p) return;
    const ids = [];
    for (const r of (Array.isArray(p.items) ? p.items : [])) {
      const it = r ? map.get(r.id) : null;
      if (!it) continue;
      it.st = r.ok ? 'ok' : 'err';
      it.res = r;
      ids.push(it.id);
    }
    // A result told late (after the end was known) changes no summary.
    if (!ended) {
      if (p.sum) sum = p.sum;
      phase = 'run';
    }
    hero();
    tabs();
    IM.grid.patch(ids);
  });

  // The end of a run, from "img-done" or from the back end's record of it (`quiet`: no toast,
  // the outputs of an overwrite already measured).
  function finishRun(p, quiet) {
    stopping = false;
    ended = true;
    if (!p || !p.ok) {
      phase = 'idle';
      hero();
      if (!quiet) toastErr(p ? p.err : undefined);
      return;
    }
    sum = p.sum || null;
    phase = 'done';
    if (overwrote) {
      const ids = [];
      for (const it of items) {
        if (it.st !== 'ok' || !it.res) continue;
        it.size0 = quiet ? Number(it.res.inBytes) || 0 : it.size;
        it.size = Number(it.res.outBytes) || 0;
        ids.push(it.id);
      }
      IM.grid.forget(ids);
      refresh(0);
    }
    hero();
    tabs();
    IM.grid.set(viewList());
    if (!quiet && sum && sum.failed) core.toast(t('img.hero.failed', { n: num(sum.failed) }));
  }

  core.listen('img-done', function (p) {
    heard++;
    finishRun(p, false);
  });

  // ---- catching up after a reload ------------------------------------------------------------
  // The shell loads the page again when its web process ended. The back end kept the list and
  // a run that went on meanwhile; the page takes them over. A run event that comes in while the
  // answer is on its way may be newer than the answer, so the back end is asked again until
  // none came in between.
  function counted(s) { return s ? (Number(s.done) || 0) + (Number(s.failed) || 0) : -1; }

  // A listed image of the back end's reply, taken into the page's list.
  function keep(it) {
    const rec = {
      id: it.id, name: String(it.name), rel: String(it.rel), path: String(it.path),
      size: Number(it.size) || 0, st: '', res: null,
    };
    items.push(rec);
    map.set(rec.id, rec);
    return rec;
  }

  function takeOver(st) {
    if (!st || typeof st !== 'object') return;
    for (const it of (Array.isArray(st.items) ? st.items : [])) {
      if (!it || map.has(it.id)) continue;
      keep(it);
    }
    const r = st.run;
    // A run this page started itself is followed by its own events.
    if (r && typeof r === 'object' && runs === 0) {
      total = Number(r.total) || items.length;
      overwrote = !!r.overwrite;
      for (const x of (Array.isArray(r.items) ? r.items : [])) {
        const it = x ? map.get(x.id) : null;
        if (!it || it.res) continue;
        it.st = x.ok ? 'ok' : 'err';
        it.res = x;
      }
      if (!ended && r.running) {
        if (counted(r.sum) > counted(sum)) sum = r.sum;
        phase = 'run';
      } else if (!ended && r.done) {
        finishRun(r.done, true);
        return;
      }
    }
    hero();
    tabs();
    IM.grid.set(viewList());
    if (items.length && !map.has(IM.grid.sel)) IM.grid.select(items[0].id);
  }

  async function resume() {
    for (let round = 0; round < 5; round++) {
      const before = heard;
      let st;
      try {
        st = await core.invoke('img_state', {});
      } catch (e) {
        return;
      }
      takeOver(st);
      if (heard === before) return;
    }
  }

  // ---- question dialog ---------------------------------------------------------------------
  const dlg = $('im-dlg');
  const dlgT = $('im-dlg-t');
  const dlgP = $('im-dlg-p');
  const dlgI = $('im-dlg-i');
  const dlgNo = $('im-dlg-no');
  const dlgOk = $('im-dlg-ok');
  let answer = null;
  let withInput = false;

  function finish(v) {
    const f = answer;
    answer = null;
    if (dlg.open) dlg.close();
    if (f) f(v);
  }

  // Resolves with true (or the trimmed input text) when confirmed and null when cancelled.
  function ask(title, text, ok, value) {
    if (answer || dlg.open) finish(null);
    withInput = value !== undefined && value !== null;
    dlgT.textContent = title == null ? '' : String(title);
    dlgP.textContent = text ? String(text) : '';
    dlgP.hidden = !text;
    dlgOk.textContent = ok == null ? '' : String(ok);
    dlgI.hidden = !withInput;
    dlgI.value = withInput ? String(value) : '';
    return new Promise(function (resolve) {
      answer = resolve;
      dlg.showModal();
      if (withInput) dlgI.select();
      else dlgNo.focus();
    });
  }

  dlgOk.addEventListener('click', function () { finish(withInput ? dlgI.value.trim() : true); });
  dlgNo.addEventListener('click', function () { finish(null); });
  dlgI.addEventListener('keydown', function (e) {
    if (e.key === 'Enter') {
      e.preventDefault();
      finish(dlgI.value.trim());
    }
  });
  dlg.addEventListener('cancel', function (e) {
    e.preventDefault();
    finish(null);
  });
  // A close that comes after a new question has opened belongs to the old one.
  dlg.addEventListener('close', function () { if (answer && !dlg.open) finish(null); });

  core.listen('img-close-ask', async function () {
    const ok = await ask(t('img.close.title'), t('img.close.text'), t('img.close.ok'));
    if (ok === true) core.invoke('img_quit', {}).catch(toastErr);
  });

  // ---- presets -----------------------------------------------------------------------------
  // The preset select, the tiles and their actions live in the presets section (IM.presets:
  // load, mark, importFile, relabel and `cur`, the id last taken or saved). Without it the home
  // page keeps the stored id and imports dropped preset files itself.
  function presets() { return IM.presets && typeof IM.presets === 'object' ? IM.presets : null; }

  function curPreset() {
    const p = presets();
    return p && p.cur !== undefined ? p.cur : localCur;
  }

  async function importPreset(path) {
    const p = presets();
    if (p && typeof p.importFile === 'function') return p.importFile(path);
    try {
      const r = await core.invoke('img_preset_import', { path: path });
      if (!r) return;
      core.toast(t(r.logoDropped ? 'img.pre.imported_nologo' : 'img.pre.imported', { n: r.name }));
    } catch (e) {
      toastErr(e);
    }
  }

  function presetCall(name) {
    const p = presets();
    if (p && typeof p[name] === 'function') p[name]();
  }

  // ---- work options in the settings --------------------------------------------------------
  // The save waits for a preview on its way to the screen: the shell stores the settings on
  // its main thread, which also hands over the preview's reply and puts the page's frames on
  // screen, so a save in between would hold the new picture back by the time the file takes.
  let storeTimer = 0;
  let storeSeq = 0;
  function store() {
    clearTimeout(storeTimer);
    const mine = ++storeSeq;
    storeTimer = setTimeout(function () {
      storeTimer = 0;
      previewShown().then(function () {
        if (mine !== storeSeq) return;  // a later change saves
        core.save({ app: { work: panel.work, dest: panel.dest, preset: curPreset() } }).catch(toastErr);
      });
    }, STORE_MS);
  }

  function nameExample() {
    if (typeof panel.example === 'function') panel.example();
  }

  panel.onChange(function () {
    nameExample();
    presetCall('mark');
    store();
    const key = previewKey();
    if (key !== pvKey) {
      pvKey = key;
      refresh(PREVIEW_MS);
    }
  });

  async function firstSettings(s) {
    try {
      const list = await core.invoke('img_presets', {});
      presetList = Array.isArray(list) ? list : [];
    } catch (e) {
      presetList = [];
    }
    const app = (s && s.app) || {};
    localCur = app.preset ? String(app.preset) : 'woo';
    const pre = presets();
    if (pre && 'cur' in pre) pre.cur = localCur;
    const validDest = app.dest && typeof app.dest === 'object' && typeof app.dest.mode === 'string';
    try {
      panel.set(app.work, validDest ? app.dest : DEFAULT_DEST);
    } catch (e) {
      const first = presetList[0];
      try {
        if (first) panel.set(first.opts, DEFAULT_DEST);
      } catch (e2) {
        console.error('no usable work options', e2);
      }
    }
    const d = panel.dest;
    if (d && d.mode === 'overwrite') {
      d.mode = 'sub';
      panel.set(panel.work, d);
    }
    pvKey = previewKey();
    nameExample();
    hero();
    tabs();
    presetCall('load');
    resume();
  }

  core.onSettings(function (s) {
    if (document.activeElement !== field) {
      const n = s && s.app && Number.isFinite(Number(s.app.threads)) ? Number(s.app.threads) : 0;
      field.value = String(n);
    }
    if (ready) return;
    ready = true;
    firstSettings(s);
  });

  window.addEventListener('i18n-changed', function () {
    if (!ready) return;
    if (typeof panel.relabel === 'function') panel.relabel();
    hero();
    tabs();
    foot();
    nameExample();
    presetCall('relabel');
    IM.grid.patch(IM.grid.view.map(function (it) { return it.id; }));
  });

  core.page('home', {
    onShow: function () {
      IM.grid.queue();
      fit();
    },
  });

  // ---- preview comparison ------------------------------------------------------------------
  const stage = $('im-stage');
  const fitEl = $('im-fit');
  const afterEl = $('im-after');
  const beforeEl = $('im-before');
  const pvErr = $('im-pv-err');
  const pvFoot = $('im-pv-foot');
  const pvName = $('im-pv-name');
  const pvBusy = $('im-pv-busy');
  const pvMode = $('im-pv-mode');
  let pvSeq = 0;
  let pvTimer = 0;
  let pvKey = '';
  let mode = 'cmp';
  let urls = [];
  let shownBefore = null; // the bytes behind urls[1] while the before image shows them
  let fitW = 0;
  let fitH = 0;
  let pos = 0.5;
  let info = null;
  let pvRunning = null;

  // Settles once no preview is being computed and the last one has had a frame to show in
  // (a hidden page draws no frames, so the frame is not waited for long).
  function previewShown() {
    const run = pvRunning;
    if (run) return run.then(previewShown, previewShown);
    return new Promise(function (resolve) {
      const timer = setTimeout(resolve, FRAME_WAIT_MS);
      requestAnimationFrame(function () {
        requestAnimationFrame(function () {
          clearTimeout(timer);
          resolve();
        });
      });
    });
  }

  // The options as the preview uses them: an overwrite keeps the source's format, and a
  // watermark with nothing to draw is left out.
  function previewOpts() {
    const w = panel.work;
    const d = panel.dest;
    if (!w) return w;
    if (d && d.mode === 'overwrite' && w.out) w.out.format = 'same';
    const lg = w.logo;
    if (lg && lg.on && ((lg.kind === 'image' && !lg.path) || (lg.kind === 'text' && !String(lg.text || '').trim()))) {
      lg.on = false;
    }
    return w;
  }

  function previewKey() { return JSON.stringify(previewOpts()); }

  function selected() {
    const id = IM.grid.sel;
    return id == null ? null : map.get(id) || null;
  }

  function refresh(delay) {
    const wait = delay === undefined ? PREVIEW_MS : delay;
    clearTimeout(pvTimer);
    pvTimer = 0;
    const seq = ++pvSeq;
    const it = selected();
    if (!it) {
      fitEl.hidden = true;
      pvErr.hidden = true;
      pvFoot.textContent = '';
      pvName.textContent = '';
      pvName.title = '';
      pvBusy.hidden = true;
      info = null;
      return;
    }
    pvName.textContent = it.rel || it.name;
    pvName.title = it.path;
    pvBusy.hidden = false;
    if (wait > 0) {
      pvTimer = setTimeout(function () {
        pvTimer = 0;
        compute(it.id, seq);
      }, wait);
    } else {
      compute(it.id, seq);
    }
  }

  function readPreview(buf) {
    if (!(buf instanceof ArrayBuffer) || buf.byteLength < 4) throw new Error('short preview reply');
    const n = new DataView(buf).getUint32(0, true);
    if (4 + n > buf.byteLength) throw new Error('preview info past the end');
    const rec = JSON.parse(new TextDecoder().decode(new Uint8Array(buf, 4, n)));
    const a = Number(rec && rec.after);
    if (!Number.isInteger(a) || a < 0 || 4 + n + a > buf.byteLength) throw new Error('preview image past the end');
    return { info: rec, after: new Uint8Array(buf, 4 + n, a), before: new Uint8Array(buf, 4 + n + a) };
  }

  function sameBytes(a, b) {
    if (a.byteLength !== b.byteLength) return false;
    for (let i = 0; i < a.byteLength; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  function mediaType(ext) { return 'image/' + (ext === 'jpg' ? 'jpeg' : String(ext)); }

  function compute(id, seq) {
    const run = computeNow(id, seq);
    pvRunning = run;
    const done = function () { if (pvRunning === run) pvRunning = null; };
    run.then(done, done);
    return run;
  }

  async function computeNow(id, seq) {
    const m = mode;
    let fresh = [];
    let made = []; // the URLs this request made, which are its own to give back
    let swapped = false;
    let before = null;
    try {
      let inf = null;
      if (m === 'src') {
        const buf = await core.invoke('img_original', { id: id });
        if (seq !== pvSeq) return;
        if (!(buf instanceof ArrayBuffer)) throw new Error('no image bytes');
        fresh = [URL.createObjectURL(new Blob([buf], { type: 'image/webp' }))];
        made = fresh.slice();
      } else {
        const buf = await core.invoke('img_preview', { id: id, opts: previewOpts() });
        if (seq !== pvSeq) return;
        const r = readPreview(buf);
        inf = r.info;
        before = r.before;
        // When only the output options moved, the before picture is the one on screen: it is
        // neither decoded nor drawn again.
        const same = shownBefore !== null && urls.length === 2 && sameBytes(before, shownBefore);
        fresh = [
          URL.createObjectURL(new Blob([r.after], { type: mediaType(inf.ext) })),
          same ? urls[1] : URL.createObjectURL(new Blob([before], { type: 'image/webp' })),
        ];
        made = same ? [fresh[0]] : fresh.slice();
      }
      const imgs = made.map(function (u) {
        const im = new Image();
        im.src = u;
        return im;
      });
      await Promise.all(imgs.map(function (im) { return im.decode(); }));
      if (seq !== pvSeq) {
        made.forEach(function (u) { URL.revokeObjectURL(u); });
        return;
      }
      if (m === 'src') {
        beforeEl.src = fresh[0];
        afterEl.removeAttribute('src');
        shownBefore = null;
      } else {
        afterEl.src = fresh[0];
        if (beforeEl.src !== fresh[1]) beforeEl.src = fresh[1];
        shownBefore = before;
      }
      swapped = true;
      const old = urls;
      urls = fresh;
      old.forEach(function (u) { if (fresh.indexOf(u) < 0) URL.revokeObjectURL(u); });
      fitW = inf ? Number(inf.w) : imgs[0].naturalWidth;
      fitH = inf ? Number(inf.h) : imgs[0].naturalHeight;
      info = inf;
      fitEl.classList.toggle('is-src', m === 'src');
      fitEl.hidden = false;
      pvErr.hidden = true;
      fit();
      foot();
    } catch (e) {
      if (!swapped) made.forEach(function (u) { URL.revokeObjectURL(u); });
      if (seq === pvSeq) {
        info = null;
        pvErr.textContent = errText(typeof e === 'string' && e.indexOf('img.') === 0 ? e : 'img.err.broken');
        if (typeof e !== 'string') console.error('preview failed', e);
        pvErr.hidden = false;
        pvFoot.textContent = '';
      }
    } finally {
      if (seq === pvSeq) pvBusy.hidden = true;
    }
  }

  function fit() {
    if (fitEl.hidden || !fitW || !fitH) return;
    const W = stage.clientWidth;
    const H = stage.clientHeight;
    if (!W || !H) return;
    const s = Math.min(W / fitW, H / fitH);
    const w = Math.max(1, Math.round(fitW * s));
    const h = Math.max(1, Math.round(fitH * s));
    fitEl.style.width = w + 'px';
    fitEl.style.height = h + 'px';
    fitEl.style.left = Math.round((W - w) / 2) + 'px';
    fitEl.style.top = Math.round((H - h) / 2) + 'px';
    fitEl.style.setProperty('--x', pos * 100 + '%');
  }

  if (window.ResizeObserver) new ResizeObserver(fit).observe(stage);

  function slide(e) {
    const r = fitEl.getBoundingClientRect();
    if (!r.width) return;
    pos = Math.min(1, Math.max(0, (e.clientX - r.left) / r.width));
    fitEl.style.setProperty('--x', pos * 100 + '%');
  }

  fitEl.addEventListener('pointerdown', function (e) {
    if (mode !== 'cmp') return;
    e.preventDefault();
    fitEl.setPointerCapture(e.pointerId);
    slide(e);
  });
  fitEl.addEventListener('pointermove', function (e) {
    if (mode === 'cmp' && fitEl.hasPointerCapture(e.pointerId)) slide(e);
  });

  function bold(text) {
    const b = document.createElement('b');
    b.textContent = text;
    return b;
  }

  function foot() {
    pvFoot.textContent = '';
    const it = selected();
    if (!it) return;
    if (!info) {
      pvFoot.textContent = (it.w && it.h ? it.w + '×' + it.h + ' · ' : '') + bytes(it.size);
      return;
    }
    const line = document.createElement('span');
    line.className = 'im-pv-line';
    const ext = String(info.ext || '').toUpperCase();
    const q = Number(info.quality) || 0;
    line.append(
      t('img.pv.from') + ' ', bold(info.srcW + '×' + info.srcH + ' · ' + bytes(info.srcBytes)),
      ' → ', t('img.pv.to') + ' ', bold(info.w + '×' + info.h + ' · ' + bytes(info.outBytes)),
      ' · ' + ext + (q ? ' · ' + t('img.q', { q: q }) : ''));
    const pill = document.createElement('span');
    const smaller = Number(info.outBytes) <= Number(info.srcBytes);
    pill.className = 'gv-pill ' + (smaller ? 'is-ok' : 'is-bad');
    pill.textContent = saving(Number(info.srcBytes) || 0, Number(info.outBytes) || 0);
    pvFoot.append(line, pill);
  }

  pvMode.addEventListener('click', function (e) {
    const b = e.target.closest('[data-v]');
    if (!b || b.getAttribute('data-v') === mode) return;
    mode = b.getAttribute('data-v');
    for (const x of pvMode.querySelectorAll('[data-v]')) x.classList.toggle('is-on', x === b);
    refresh(0);
  });

  // ---- the grid ----------------------------------------------------------------------------
  IM.grid.init({
    byId: function (id) { return map.get(id) || null; },
    meta: caption,
    onPick: function () {
      foot();
      refresh(0);
    },
  });

  // What the presets section and the tests use of the home page.
  IM.ask = ask;
  IM.errText = errText;
  IM.store = store;
  IM.refresh = refresh;
  IM.home = {
    ask: ask,
    errText: errText,
    bytes: bytes,
    saving: saving,
    store: store,
    refresh: refresh,
    get presets() { return presetList; },
  };

  const view = {
    add: add,
    get items() { return items.map(function (it) { return Object.assign({}, it); }); },
    get phase() { return phase; },
    get sum() { return sum == null ? null : JSON.parse(JSON.stringify(sum)); },
    get info() { return info == null ? null : JSON.parse(JSON.stringify(info)); },
  };
  IM.test = Object.assign(IM.test || {}, {});
  for (const k of Object.keys(Object.getOwnPropertyDescriptors(view))) {
    Object.defineProperty(IM.test, k, Object.getOwnPropertyDescriptor(view, k));
  }
})();

// ---- presets: the preset select of the home page and the presets page ----------------------
// The list is kept as img_presets answered it; `cur` is the id of the preset last taken or
// saved, kept when the options are then edited by hand (it may name a deleted preset). The home
// page loads the list on its first settings record (IM.presets.load), marks the select after
// every change of the step panel (IM.presets.mark), imports dropped preset files
// (IM.presets.importFile) and stores `cur` with the work options. From the home page this
// section uses the shared question dialog, the settings store and the preview refresh as
// IM.ask, IM.store and IM.refresh; the small stand-ins below serve only while those are not
// there. Errors read as core.errText makes them.
(function () {
  'use strict';
  const IM = (window.IM = window.IM || {});
  const STEPS_OFF = ['crop', 'resize', 'adjust', 'logo'];

  const sel = document.getElementById('im-preset');
  const page = document.querySelector('[data-page="presets"]');
  const mineBox = document.getElementById('im-pre-mine');
  const builtBox = document.getElementById('im-pre-built');
  const noneNote = document.getElementById('im-pre-none');

  let list = [];
  let cur = '';
  let loaded = false;

  // ---- what the home page provides ---------------------------------------------------------
  const errText = core.errText;

  let storeTimer = 0;
  function store() {
    if (typeof IM.store === 'function') return IM.store();
    clearTimeout(storeTimer);
    storeTimer = setTimeout(function () {
      core.save({ app: { work: IM.ops.work, dest: IM.ops.dest, preset: cur } }).catch(function (e) {
        core.toast(errText(e));
      });
    }, 500);
  }

  function refresh() {
    if (typeof IM.refresh === 'function') IM.refresh(0);
  }

  // The question dialog: resolves with true (or the trimmed input text) when confirmed, null
  // when cancelled.
  let pending = null;
  function ask(title, text, okLabel, value) {
    if (typeof IM.ask === 'function') return IM.ask(title, text, okLabel, value);
    const dlg = document.getElementById('im-dlg');
    const input = document.getElementById('im-dlg-i');
    const okBtn = document.getElementById('im-dlg-ok');
    const noBtn = document.getElementById('im-dlg-no');
    if (pending) pending(null);
    document.getElementById('im-dlg-t').textContent = title;
    const p = document.getElementById('im-dlg-p');
    p.textContent = text || '';
    p.hidden = !text;
    okBtn.textContent = okLabel;
    const withInput = value !== undefined && value !== null;
    input.hidden = !withInput;
    input.value = withInput ? String(value) : '';
    return new Promise(function (resolve) {
      function done(answer) {
        pending = null;
        okBtn.removeEventListener('click', onOk);
        noBtn.removeEventListener('click', onNo);
        input.removeEventListener('keydown', onKey);
        dlg.removeEventListener('close', onClose);
        if (dlg.open) dlg.close();
        resolve(answer);
      }
      function onOk() { done(withInput ? input.value.trim() : true); }
      function onNo() { done(null); }
      function onKey(e) { if (e.key === 'Enter') { e.preventDefault(); onOk(); } }
      // The close event comes a turn later; one that belongs to an earlier question finds
      // the dialog open again and is ignored.
      function onClose() { if (!dlg.open) done(null); }
      okBtn.addEventListener('click', onOk);
      noBtn.addEventListener('click', onNo);
      input.addEventListener('keydown', onKey);
      dlg.addEventListener('close', onClose);
      pending = done;
      dlg.showModal();
      if (withInput) input.select();
      else noBtn.focus();
    });
  }

  // ---- the list ------------------------------------------------------------------------------
  function find(id) {
    for (const p of list) if (p && p.id === id) return p;
    return null;
  }

  function shownName(p) {
    const en = core.settings && core.settings.lang === 'en';
    return String(en && p.nameEn ? p.nameEn : p.name);
  }

  // Switched-off steps count as {on: false} whatever else they hold.
  function reduced(opts) {
    const c = IM.clone(opts) || {};
    for (const s of STEPS_OFF) if (c[s] && typeof c[s] === 'object' && !c[s].on) c[s] = { on: false };
    return c;
  }

  // Equality of JSON values; the order of object keys does not matter.
  function same(a, b) {
    if (a === b) return true;
    if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
    if (Array.isArray(a) !== Array.isArray(b)) return false;
    if (Array.isArray(a)) return a.length === b.length && a.every(function (v, i) { return same(v, b[i]); });
    const ka = Object.keys(a);
    if (ka.length !== Object.keys(b).length) return false;
    return ka.every(function (k) { return Object.prototype.hasOwnProperty.call(b, k) && same(a[k], b[k]); });
  }

  function clean() {
    const p = find(cur);
    const work = IM.ops.work;
    return !!p && !!work && same(reduced(work), reduced(p.opts));
  }

  function mark() {
    sel.value = clean() ? cur : '';
  }

  function option(p) {
    const o = document.createElement('option');
    o.value = String(p.id);
    o.textContent = shownName(p);
    return o;
  }

  function fill() {
    const custom = document.createElement('option');
    custom.value = '';
    custom.hidden = true;
    custom.disabled = true;
    custom.textContent = t('img.pre.custom');
    const kids = [custom];
    const groups = [['img.pre.mine', list.filter(function (p) { return !p.builtin; })],
      ['img.pre.builtin', list.filter(function (p) { return p.builtin; })]];
    for (const [key, items] of groups) {
      if (!items.length) continue;
      const g = document.createElement('optgroup');
      g.label = t(key);
      for (const p of items) g.appendChild(option(p));
      kids.push(g);
    }
    sel.replaceChildren.apply(sel, kids);
    mark();
  }

  function summary(o) {
    const parts = [];
    if (o.crop && o.crop.on) parts.push(t('img.sum.crop', { r: o.crop.w + ':' + o.crop.h }));
    if (o.resize && o.resize.on) {
      const key = o.resize.mode === 'box' && o.resize.pad ? 'img.sum.pad' : 'img.sum.' + o.resize.mode;
      parts.push(t(key, { w: o.resize.w, h: o.resize.h }));
    }
    if (o.adjust && o.adjust.on) parts.push(t('img.op.adjust'));
    if (o.logo && o.logo.on) parts.push(t('img.op.logo'));
    const out = o.out || {};
    parts.push(t('img.fmt.' + out.format) + (out.limitOn ? ' ≤ ' + out.limitKb + ' KB' : ''));
    return parts.join(' · ');
  }

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = text;
    return e;
  }

  function button(action, cls, label, iconName) {
    const b = el('button', 'gv-btn gv-btn-sm ' + cls);
    b.type = 'button';
    b.setAttribute('data-a', action);
    if (iconName) {
      b.appendChild(window.coreIcons.svg(iconName));
      b.title = label;
      b.setAttribute('aria-label', label);
    } else {
      b.textContent = label;
    }
    return b;
  }

  function tile(p) {
    const box = el('div', 'gv-tile im-pre');
    box.setAttribute('data-id', String(p.id));
    const head = el('div', 'im-pre-head');
    const ic = el('span', 'gv-ic sm ' + (p.builtin ? 'c-slate' : 'c-violet'));
    ic.appendChild(window.coreIcons.svg(p.builtin ? 'box' : 'star'));
    const name = el('div', 'im-pre-n truncate', shownName(p));
    name.title = shownName(p);
    head.append(ic, name);
    const sum = el('div', 'im-pre-s', summary(p.opts || {}));
    const acts = el('div', 'im-pre-a');
    acts.append(button('use', 'gv-btn-outline', t('img.pre.use')), button('export', 'gv-btn-ghost', t('img.pre.export')));
    if (!p.builtin) acts.append(button('remove', 'gv-btn-ghost ml-auto', t('img.pre.remove'), 'trash'));
    box.append(head, sum, acts);
    return box;
  }

  function render() {
    const mine = list.filter(function (p) { return !p.builtin; });
    mineBox.replaceChildren.apply(mineBox, mine.map(tile));
    builtBox.replaceChildren.apply(builtBox, list.filter(function (p) { return p.builtin; }).map(tile));
    noneNote.hidden = mine.length > 0;
  }

  // Loads the list again; on an error the old list stays.
  function load() {
    return core.invoke('img_presets', {}).then(function (r) {
      if (Array.isArray(r)) list = r.filter(function (p) { return p && typeof p === 'object'; });
    }, function () {}).then(function () {
      loaded = true;
      fill();
      render();
    });
  }

  // ---- actions ---------------------------------------------------------------------------------
  // Takes a preset: the step panel gets a copy of its options (the destination stays). A preset
  // without the watermark keeps the logo the user has chosen, switched off.
  function use(id) {
    const p = find(id);
    if (!p) return false;
    const copy = IM.clone(p.opts);
    if (!copy.logo || !copy.logo.on) {
      const now = IM.ops.work;
      if (now && now.logo) {
        copy.logo = now.logo;
        copy.logo.on = false;
      }
    }
    try {
      IM.ops.set(copy);
    } catch (e) {
      core.toast(errText('img.err.broken'));
      return false;
    }
    cur = p.id;
    mark();
    store();
    refresh();
    return true;
  }

  function save() {
    const p = find(cur);
    return ask(t('img.pre.save_title'), t('img.pre.save_text'), t('img.preset_save'), p && !p.builtin ? p.name : '')
      .then(function (answer) {
        if (answer === null || answer === undefined) return;
        const name = String(answer).trim();
        return core.invoke('img_preset_save', { name: name, opts: IM.ops.work }).then(function (id) {
          cur = String(id);
          return load().then(function () {
            store();
            core.toast(t('img.pre.saved', { n: name }));
          });
        }, function (e) { core.toast(errText(e)); });
      });
  }

  // Imports a preset file (null lets the back end ask for it); the preset is not taken.
  function importFile(path) {
    return core.invoke('img_preset_import', { path: path == null ? null : String(path) }).then(function (r) {
      if (r == null) return;
      return load().then(function () {
        core.toast(t(r.logoDropped ? 'img.pre.imported_nologo' : 'img.pre.imported', { n: r.name }));
      });
    }, function (e) { core.toast(errText(e)); });
  }

  function onTileClick(e) {
    const b = e.target.closest('button[data-a]');
    const box = b && b.closest('.im-pre[data-id]');
    if (!box) return;
    const p = find(box.getAttribute('data-id'));
    if (!p) return;
    const a = b.getAttribute('data-a');
    if (a === 'use') {
      if (use(p.id)) {
        core.go('home');
        core.toast(t('img.pre.used', { n: shownName(p) }));
      }
    } else if (a === 'export') {
      core.invoke('img_preset_export', { id: p.id, path: null }).then(function (written) {
        if (written === true) core.toast(t('img.pre.exported'));
      }, function (err) { core.toast(errText(err)); });
    } else if (a === 'remove') {
      ask(t('img.pre.remove_q', { n: p.name }), '', t('img.pre.remove')).then(function (yes) {
        if (!yes) return;
        return core.invoke('img_preset_remove', { id: p.id }).then(load, function (err) { core.toast(errText(err)); });
      });
    }
  }

  sel.addEventListener('change', function () { if (sel.value) use(sel.value); });
  document.getElementById('im-preset-save').addEventListener('click', save);
  document.getElementById('im-import').addEventListener('click', function () { importFile(null); });
  page.addEventListener('click', onTileClick);
  window.addEventListener('i18n-changed', function () {
    if (!loaded) return;
    fill();
    render();
  });

  IM.presets = {
    load: load,
    mark: mark,
    use: use,
    save: save,
    importFile: importFile,
    shownName: shownName,
    get cur() { return cur; },
    set cur(id) { cur = id == null ? '' : String(id); },
    get list() { return IM.clone(list); },
  };
})();
