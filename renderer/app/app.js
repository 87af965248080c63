// The image pages: home, preview comparison and presets. For now: the settings page's row for
// the number of images processed at once, which belongs to these pages' settings.
(function () {
  'use strict';
  const IM = (window.IM = window.IM || {});
  const MAX_THREADS = 32;

  const field = document.getElementById('im-threads');

  function readThreads() {
    const n = parseInt(field.value, 10);
    if (!Number.isFinite(n)) return 0;
    return Math.min(MAX_THREADS, Math.max(0, n));
  }

  field.addEventListener('change', function () {
    core.save({ app: { threads: readThreads() } }).then(function () {
      core.toast(t('core.set.saved'));
    }, function (e) {
      core.toast(t(String(e)));
    });
  });

  core.onSettings(function (s) {
    if (document.activeElement === field) return;
    const n = s && s.app && Number.isFinite(Number(s.app.threads)) ? Number(s.app.threads) : 0;
    field.value = String(n);
  });

  IM.test = IM.test || {};
})();

// ---- presets: the preset select of the home page and the presets page ----------------------
// The list is kept as img_presets answered it; `cur` is the id of the preset last taken or
// saved, kept when the options are then edited by hand (it may name a deleted preset). The home
// page loads the list on its first settings record (IM.presets.load), marks the select after
// every change of the step panel (IM.presets.mark), imports dropped preset files
// (IM.presets.importFile) and stores `cur` with the work options. From the home page this
// section uses the shared question dialog, the error text rule, the settings store and the
// preview refresh as IM.ask, IM.errText, IM.store and IM.refresh; the small stand-ins below
// serve only while those are not there.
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
  function errText(e) {
    if (typeof IM.errText === 'function') return IM.errText(e);
    const parts = String(e).split('|');
    return t(parts[0], parts.slice(1));
  }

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
