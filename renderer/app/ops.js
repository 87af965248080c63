// The step panel of the home page: one card per edit step, the output section and the
// destination. It edits private copies of the work options record and the destination record;
// every control is bound to one field by its data-k key ("section.field"). The cards are built
// once, here, while the script loads; the core script fills their texts with the rest of the
// document. Nothing outside changes the records except through IM.ops.set.
(function () {
  'use strict';
  const IM = (window.IM = window.IM || {});

  // A deep copy of a JSON value.
  IM.clone = function (v) { return v == null ? v : JSON.parse(JSON.stringify(v)); };

  // Running order: orient first, the four movable steps by the record's order, meta last.
  const STEPS = [
    { id: 'orient', icon: 'rotate', tile: 'c-blue', fixed: true },
    { id: 'crop', icon: 'crop', tile: 'c-violet' },
    { id: 'resize', icon: 'resize', tile: 'c-teal' },
    { id: 'adjust', icon: 'sun', tile: 'c-amber' },
    { id: 'logo', icon: 'stamp', tile: 'c-rose' },
    { id: 'meta', icon: 'shield', tile: 'c-green', fixed: true },
  ];
  const MOVABLE = ['crop', 'resize', 'adjust', 'logo'];
  const SECTIONS = ['order', 'orient', 'crop', 'resize', 'adjust', 'logo', 'meta', 'out'];
  const RATIOS = ['1:1', '4:5', '3:4', '16:9', '9:16'];
  const TOKENS = ['{ten}', '{so}', '{ngay}', '{rong}x{cao}'];
  const FONTS = [['segoe', 'Segoe UI'], ['arial', 'Arial'], ['tahoma', 'Tahoma'], ['georgia', 'Georgia'],
    ['times', 'Times New Roman']];
  const FORMATS = ['webp', 'webplossless', 'jpg', 'png', 'same'];
  const ADJUST = ['brightness', 'contrast', 'saturation', 'sharpen'];
  const EXAMPLE_NAME = 'Áo Đầm Đỏ (Mẫu 2)';
  const RATIO_EPS = 0.000001;

  let work = null;
  let dest = null;
  let handler = null;

  // ---- building ------------------------------------------------------------------------
  // Elements are made from tag, attributes and children; texts only ever go in as text.
  function h(tag, attrs, kids) {
    const el = document.createElement(tag);
    if (attrs) {
      for (const k of Object.keys(attrs)) {
        const v = attrs[k];
        if (v === false || v == null) continue;
        if (k === 'text') el.textContent = v;
        else el.setAttribute(k, v === true ? '' : String(v));
      }
    }
    for (const c of kids || []) if (c) el.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
    return el;
  }
  const icon = (name, size) => window.coreIcons.svg(name, size);
  const lab = (key) => h('span', { 'data-i18n': key, class: 'im-f-l' });
  const row = (key, kids, attrs) => h('div', Object.assign({ class: 'im-f' }, attrs || {}), [key ? lab(key) : null].concat(kids));
  const unit = (text) => h('span', { class: 'im-u', text });
  const when = (cond, kids, cls) => h('div', { 'data-if': cond, class: cls || 'im-if' }, kids);
  const note = (key, warn) => h('p', { class: warn ? 'im-note warn' : 'im-note', 'data-i18n': key });

  function num(key, attrs) {
    return h('input', Object.assign({ class: 'gv-input im-num', type: 'number', 'data-k': key, inputmode: 'decimal' },
      attrs || {}));
  }
  function slider(key, labelKey, min, max, u) {
    return row(labelKey, [
      h('input', { type: 'range', min, max, step: 1, 'data-k': key, 'data-i18n-title': labelKey }),
      h('span', { class: 'im-f-v', 'data-v-of': key, 'data-unit': u || '' }),
    ]);
  }
  function check(key, labelKey, id) {
    return h('label', { class: 'im-c' }, [
      h('input', { type: 'checkbox', 'data-k': key || null, id: id || null }),
      h('span', { 'data-i18n': labelKey }),
    ]);
  }
  function seg(key, items) {
    return h('div', { class: 'gv-seg im-seg', role: 'group', 'data-seg': key },
      items.map((it) => h('button', { type: 'button', class: 'gv-seg-item', 'data-v': it[0], 'data-i18n': it[1] })));
  }
  function nine(kind) {
    const cells = [];
    for (let i = 0; i < 9; i++) {
      cells.push(h('button', { type: 'button', 'data-i': i, 'data-i18n-title': 'img.pos.' + i }));
    }
    return h('div', { class: 'im-nine', 'data-nine': kind }, cells);
  }
  function chips(id, attr, values, cls) {
    return h('div', { class: 'im-chips ' + (cls || ''), id },
      values.map((v) => h('button', { type: 'button', class: 'gv-chip', [attr]: v, text: v })));
  }

  function bodyOf(step) {
    switch (step) {
      case 'orient':
        return [note('img.op.orient_note')];
      case 'crop':
        return [
          chips('im-ratio', 'data-r', RATIOS),
          row('img.crop.ratio', [
            num('crop.w', { min: 0.01, max: 100000, step: 'any', 'data-i18n-title': 'img.crop.ratio' }),
            h('span', { class: 'im-u', text: ':' }),
            num('crop.h', { min: 0.01, max: 100000, step: 'any', 'data-i18n-title': 'img.crop.ratio' }),
          ]),
          row('img.crop.focus', [nine('crop')]),
        ];
      case 'resize':
        return [
          seg('resize.mode', [['width', 'img.rs.width'], ['height', 'img.rs.height'], ['long', 'img.rs.long'],
            ['box', 'img.rs.box']]),
          when('resize.mode=width,long', [row('img.rs.size', [
            num('resize.w', { min: 1, max: 30000, step: 1, 'data-i18n-title': 'img.rs.size' }), unit('px')])]),
          when('resize.mode=height', [row('img.rs.size', [
            num('resize.h', { min: 1, max: 30000, step: 1, 'data-i18n-title': 'img.rs.size' }), unit('px')])]),
          when('resize.mode=box', [
            row('img.rs.frame', [
              num('resize.w', { min: 1, max: 30000, step: 1, 'data-i18n-title': 'img.rs.frame' }), unit('×'),
              num('resize.h', { min: 1, max: 30000, step: 1, 'data-i18n-title': 'img.rs.frame' })]),
            check('resize.pad', 'img.rs.pad'),
            when('resize.pad=true', [row('img.rs.bg', [
              h('input', { type: 'color', id: 'im-rs-bg', 'data-i18n-title': 'img.rs.bg' }),
              check(null, 'img.rs.none', 'im-rs-none')])]),
          ]),
          check('resize.enlarge', 'img.rs.enlarge'),
        ];
      case 'adjust':
        return [
          slider('adjust.brightness', 'img.adj.brightness', -100, 100),
          slider('adjust.contrast', 'img.adj.contrast', -100, 100),
          slider('adjust.saturation', 'img.adj.saturation', -100, 100),
          slider('adjust.sharpen', 'img.adj.sharpen', 0, 100),
          h('div', { class: 'im-f' }, [
            h('button', { type: 'button', id: 'im-adj-0', class: 'gv-btn gv-btn-sm gv-btn-ghost ml-auto' },
              [icon('refresh'), h('span', { 'data-i18n': 'img.adj.reset' })]),
          ]),
        ];
      case 'logo':
        return [
          seg('logo.kind', [['image', 'img.logo.image'], ['text', 'img.logo.text']]),
          when('logo.kind=image', [h('div', { class: 'im-f' }, [
            h('button', { type: 'button', id: 'im-logo-pick', class: 'gv-btn gv-btn-sm shrink-0' },
              [icon('image'), h('span', { 'data-i18n': 'img.logo.pick' })]),
            h('span', { id: 'im-logo-name', class: 'im-path truncate' }),
          ])]),
          when('logo.kind=text', [
            h('input', { class: 'gv-input im-text', type: 'text', 'data-k': 'logo.text', maxlength: 200,
              spellcheck: 'false', autocomplete: 'off', 'data-i18n-placeholder': 'img.logo.text_ph',
              'data-i18n-title': 'img.logo.text' }),
            h('div', { class: 'im-f' }, [
              h('select', { class: 'gv-input im-font', 'data-k': 'logo.font', 'data-i18n-title': 'img.logo.text' },
                FONTS.map((f) => h('option', { value: f[0], text: f[1] }))),
              h('input', { type: 'color', 'data-k': 'logo.color', 'data-i18n-title': 'img.logo.text' }),
            ]),
          ]),
          check('logo.tile', 'img.logo.tile'),
          when('logo.tile=false', [row('img.logo.pos', [nine('logo')])]),
          slider('logo.size', 'img.logo.size', 1, 100, '%'),
          slider('logo.opacity', 'img.logo.opacity', 0, 100, '%'),
          slider('logo.margin', 'img.logo.margin', 0, 45, '%'),
        ];
      case 'meta':
        return [
          note('img.meta.note'),
          seg('meta.color', [['srgb', 'img.meta.srgb'], ['keep', 'img.meta.keep']]),
          note('img.meta.color_note'),
        ];
    }
    return [];
  }

  function buildCard(s) {
    const grip = h('span', { class: 'im-grip', 'data-i18n-title': 'img.op.drag' }, [icon('grip')]);
    const sw = h('label', { class: 'core-switch im-sw' }, [
      h('input', { type: 'checkbox', 'data-on': s.id, 'data-i18n-title': 'img.op.' + s.id }),
    ]);
    const head = h('div', { class: 'im-op-head' }, [
      grip,
      h('span', { class: 'gv-ic sm ' + s.tile }, [icon(s.icon)]),
      h('div', { class: 'im-op-txt', tabindex: 0, role: 'button', 'aria-expanded': 'false' }, [
        h('div', { class: 'im-op-t', 'data-i18n': 'img.op.' + s.id }),
        h('div', { class: 'im-op-s' }),
      ]),
      sw,
    ]);
    return h('div', { class: 'im-op' + (s.fixed ? ' is-fixed' : ''), 'data-op': s.id }, [
      head, h('div', { class: 'im-op-body' }, bodyOf(s.id)),
    ]);
  }

  function buildOut() {
    return [
      row('img.out.format', [h('select', { class: 'gv-input', 'data-k': 'out.format', 'data-i18n-title': 'img.out.format' },
        FORMATS.map((f) => h('option', { value: f, 'data-i18n': 'img.fmt.' + f })))]),
      when('out.format=webp,jpg,same', [
        slider('out.quality', 'img.out.quality', 1, 100),
        h('div', { class: 'im-f' }, [
          check('out.limitOn', 'img.out.limit'),
          num('out.limitKb', { min: 1, max: 100000, step: 1, class: 'gv-input im-num im-kb', 'data-i18n-title': 'img.out.limit' }),
          unit('KB'),
        ]),
        when('out.limitOn=true', [check('out.shrink', 'img.out.shrink')]),
      ]),
      when('out.format=jpg', [row('img.out.bg', [h('input', { type: 'color', 'data-k': 'out.bg', 'data-i18n-title': 'img.out.bg' })])]),
      h('div', { id: 'im-name-box', class: 'im-name-box' }, [
        row('img.out.name', [h('input', { class: 'gv-input', type: 'text', 'data-k': 'out.name', maxlength: 120,
          spellcheck: 'false', autocomplete: 'off', 'data-i18n-title': 'img.out.name' })]),
        chips('im-tokens', 'data-t', TOKENS, 'im-tokens'),
        check('out.slug', 'img.out.slug'),
        h('div', { id: 'im-name-ex', class: 'im-name-ex' }),
      ]),
      h('div', { class: 'im-lab', 'data-i18n': 'img.dest.title' }),
      seg('dest.mode', [['sub', 'img.dest.sub'], ['folder', 'img.dest.folder'], ['overwrite', 'img.dest.over']]),
      when('dest.mode=sub', [
        h('input', { class: 'gv-input', type: 'text', 'data-k': 'dest.sub', maxlength: 80, spellcheck: 'false',
          autocomplete: 'off', 'data-i18n-title': 'img.dest.sub' }),
        note('img.dest.sub_note'),
      ], 'im-if im-col'),
      when('dest.mode=folder', [h('div', { class: 'im-f' }, [
        h('button', { type: 'button', id: 'im-dest-pick', class: 'gv-btn gv-btn-sm shrink-0' },
          [icon('folder'), h('span', { 'data-i18n': 'img.dest.pick' })]),
        h('span', { id: 'im-dest-name', class: 'im-path truncate' }),
      ])]),
      when('dest.mode=overwrite', [note('img.dest.over_note', true)]),
    ];
  }

  const side = document.getElementById('im-side');
  const onBox = document.getElementById('im-ops-on');
  const offBox = document.getElementById('im-ops-off');
  const labOn = document.getElementById('im-lab-on');
  const labOff = document.getElementById('im-lab-off');
  const outBox = document.getElementById('im-out');
  const cards = {};
  for (const s of STEPS) {
    cards[s.id] = buildCard(s);
    offBox.appendChild(cards[s.id]);
  }
  for (const el of buildOut()) outBox.appendChild(el);

  // ---- values --------------------------------------------------------------------------
  function recordOf(key) { return key.slice(0, 5) === 'dest.' ? dest : work; }
  function get(key) {
    const dot = key.indexOf('.');
    if (key.slice(0, dot) === 'dest') return dest ? dest[key.slice(dot + 1)] : undefined;
    const sec = work ? work[key.slice(0, dot)] : undefined;
    return sec ? sec[key.slice(dot + 1)] : undefined;
  }
  function put(key, v) {
    const dot = key.indexOf('.');
    const rec = recordOf(key);
    if (!rec) return;
    if (key.slice(0, 5) === 'dest.') rec[key.slice(dot + 1)] = v;
    else if (rec[key.slice(0, dot)]) rec[key.slice(0, dot)][key.slice(dot + 1)] = v;
  }

  // Limits of a typed or slid number: [lowest, highest, keeps decimals].
  function limits(el) {
    const key = el.getAttribute('data-k');
    if (el.type === 'range') return [Number(el.min), Number(el.max), false];
    if (key === 'crop.w' || key === 'crop.h') return [0.01, 100000, true];
    if (key === 'resize.w' || key === 'resize.h') return [1, 30000, false];
    return [1, 100000, false];
  }

  // The clamped value of a number control, or undefined while it holds no number.
  function readNumber(el) {
    const text = String(el.value).trim();
    const n = text === '' ? NaN : Number(text);
    if (!Number.isFinite(n)) return undefined;
    const [lo, hi, decimals] = limits(el);
    const v = decimals ? n : Math.round(n);
    return Math.min(hi, Math.max(lo, v));
  }

  // ---- texts the panel composes ----------------------------------------------------------
  const round2 = (v) => String(Math.round(Number(v) * 100) / 100);
  const baseName = (p) => String(p || '').split(/[/\\]/).pop();

  function summary(step) {
    const s = work[step] || {};
    switch (step) {
      case 'orient': return t('img.sum.orient');
      case 'crop': return round2(s.w) + ':' + round2(s.h);
      case 'resize': return resizeSummary(s);
      case 'adjust': {
        const parts = [];
        for (const f of ADJUST) {
          const v = Number(s[f]) || 0;
          if (v !== 0) parts.push(t('img.adj.' + f) + ' ' + (v > 0 && f !== 'sharpen' ? '+' : '') + v);
        }
        return parts.length ? parts.join(', ') : t('img.sum.none');
      }
      case 'logo': {
        let text;
        if (s.kind === 'text') text = s.text ? String(s.text) : t('img.sum.no_text');
        else text = s.path ? baseName(s.path) : t('img.sum.no_logo');
        return s.tile ? text + ' · ' + t('img.sum.tile') : text;
      }
      case 'meta': return t(s.color === 'keep' ? 'img.meta.keep' : 'img.meta.srgb');
    }
    return '';
  }

  function resizeSummary(s) {
    const key = s.mode === 'box' && s.pad ? 'img.sum.pad' : 'img.sum.' + s.mode;
    return t(key, { w: s.w, h: s.h });
  }

  function today() {
    const d = new Date();
    const two = (n) => String(n).padStart(2, '0');
    return String(d.getFullYear()).padStart(4, '0') + two(d.getMonth() + 1) + two(d.getDate());
  }

  // The slug of an output name, made as the batch names its outputs: decomposed, every
  // combining mark dropped, "đ"/"Đ" as "d", lower case, each run of anything other than a-z,
  // 0-9 and "_" as one "-", no hyphen at either end; nothing left gives "anh".
  function slug(text) {
    const s = String(text).normalize('NFD').replace(/[\u0110\u0111]/g, 'd').replace(/\p{M}/gu, '')
      .toLowerCase().replace(/[^a-z0-9_]+/g, '-').replace(/^-+|-+$/g, '');
    return s || 'anh';
  }

  function exampleName() {
    let name = String(get('out.name') || '').trim() || '{ten}';
    name = name.split('{so}').join('001').split('{ngay}').join(today())
      .split('{rong}').join('1000').split('{cao}').join('1000').split('{ten}').join(EXAMPLE_NAME);
    if (get('out.slug') === true) name = slug(name);
    return name;
  }

  function writeExample() {
    const ex = document.getElementById('im-name-ex');
    if (!work) return;
    const text = EXAMPLE_NAME + ' → ' + exampleName();
    if (ex.textContent !== text) ex.textContent = text;
  }

  // ---- writing the values into the controls ----------------------------------------------
  function setText(el, text) { if (el.textContent !== text) el.textContent = text; }

  function paint() {
    if (!work) return;
    const focused = document.activeElement;
    for (const el of side.querySelectorAll('[data-k]')) {
      const v = get(el.getAttribute('data-k'));
      if (el.type === 'checkbox') {
        el.checked = v === true;
      } else if (el !== focused) {
        const text = v == null ? '' : String(v);
        if (el.value !== text) el.value = text;
      }
    }
    for (const el of side.querySelectorAll('[data-v-of]')) {
      const v = get(el.getAttribute('data-v-of'));
      setText(el, (v == null ? '' : String(v)) + el.getAttribute('data-unit'));
    }
    for (const g of side.querySelectorAll('[data-seg]')) {
      const v = String(get(g.getAttribute('data-seg')));
      for (const b of g.children) b.classList.toggle('is-on', b.getAttribute('data-v') === v);
    }
    for (const s of STEPS) {
      const on = !!(work[s.id] && work[s.id].on);
      const box = cards[s.id].querySelector('[data-on]');
      box.checked = on;
      box.parentElement.classList.toggle('is-on', on);
      setText(cards[s.id].querySelector('.im-op-s'), summary(s.id));
    }
    for (const el of side.querySelectorAll('[data-if]')) {
      const spec = el.getAttribute('data-if');
      const eq = spec.indexOf('=');
      const shown = spec.slice(eq + 1).split(',').indexOf(String(get(spec.slice(0, eq)))) >= 0;
      if (el.hidden === shown) el.hidden = !shown;
    }
    const crop = work.crop || {};
    const cropCell = Math.round(Number(crop.fx) * 2) + Math.round(Number(crop.fy) * 2) * 3;
    markNine('crop', cropCell);
    markNine('logo', Number((work.logo || {}).pos));
    const ratio = Number(crop.w) / Number(crop.h);
    for (const c of document.querySelectorAll('#im-ratio [data-r]')) {
      const [a, b] = c.getAttribute('data-r').split(':').map(Number);
      c.classList.toggle('is-on', Math.abs(a / b - ratio) < RATIO_EPS);
    }
    const bg = (work.resize || {}).bg;
    const none = document.getElementById('im-rs-none');
    const color = document.getElementById('im-rs-bg');
    none.checked = bg === 'none';
    color.disabled = bg === 'none';
    if (bg !== 'none' && color !== focused && typeof bg === 'string' && color.value !== bg) color.value = bg;
    const logoPath = (work.logo || {}).path || '';
    const logoName = document.getElementById('im-logo-name');
    setText(logoName, logoPath ? baseName(logoPath) : t('img.sum.no_logo'));
    logoName.title = logoPath;
    const folder = (dest && dest.folder) || '';
    const destName = document.getElementById('im-dest-name');
    setText(destName, folder || t('img.dest.none'));
    destName.title = folder;
    const over = !!dest && dest.mode === 'overwrite';
    document.getElementById('im-name-box').hidden = over;
    side.querySelector('[data-k="out.format"]').disabled = over;
    writeExample();
  }

  function markNine(kind, cell) {
    for (const b of side.querySelectorAll('[data-nine="' + kind + '"] > button')) {
      b.classList.toggle('is-on', Number(b.getAttribute('data-i')) === cell);
    }
  }

  // Cards in running order: switched-on ones above, switched-off ones (dimmed) below.
  function arrange() {
    if (!work) return;
    // A damaged order list (the options check refuses it) still shows every card once.
    const listed = (Array.isArray(work.order) ? work.order : []).filter((id, i, a) => MOVABLE.indexOf(id) >= 0 && a.indexOf(id) === i);
    const order = ['orient'].concat(listed, MOVABLE.filter((id) => listed.indexOf(id) < 0), ['meta']);
    let on = 0;
    let off = 0;
    for (const id of order) {
      const card = cards[id];
      const isOn = !!(work[id] && work[id].on);
      (isOn ? onBox : offBox).appendChild(card);
      card.classList.toggle('is-off', !isOn);
      if (isOn) on++;
      else off++;
    }
    setText(labOn, t('img.op.on', { n: on }));
    setText(labOff, t('img.op.off', { n: off }));
    labOn.hidden = on === 0;
    labOff.hidden = off === 0;
  }

  function report() {
    paint();
    if (handler) handler(IM.clone(work), IM.clone(dest));
  }

  // ---- editing -------------------------------------------------------------------------
  function onInput(e) {
    const el = e.target;
    if (!work || !el || !side.contains(el)) return;
    if (el.hasAttribute('data-on')) return switchStep(el.getAttribute('data-on'), el.checked);
    if (el.id === 'im-rs-bg') {
      work.resize.bg = el.value;
      return report();
    }
    if (el.id === 'im-rs-none') {
      work.resize.bg = el.checked ? 'none' : '#ffffff';
      return report();
    }
    const key = el.getAttribute('data-k');
    if (!key) return;
    if (el.type === 'checkbox') {
      put(key, el.checked);
    } else if (el.type === 'number' || el.type === 'range') {
      const v = readNumber(el);
      if (v === undefined) return;
      put(key, v);
    } else {
      put(key, el.value);
    }
    report();
  }

  // Opens or closes a card's body; the head's text area tells assistive technology.
  function setOpen(card, open) {
    card.classList.toggle('is-open', open);
    card.querySelector('.im-op-txt').setAttribute('aria-expanded', String(open));
  }

  function switchStep(step, on) {
    work[step].on = on;
    if (step !== 'orient') setOpen(cards[step], on);
    arrange();
    report();
    if (step === 'logo' && on && work.logo.kind === 'image' && !work.logo.path) pickLogo();
  }

  function onClick(e) {
    if (!work) return;
    const head = e.target.closest('.im-op-head');
    if (head && side.contains(head)) {
      if (e.target.closest('.core-switch, .im-grip')) return;
      setOpen(head.parentElement, !head.parentElement.classList.contains('is-open'));
      return;
    }
    const b = e.target.closest('button');
    if (!b || !side.contains(b)) return;
    const segBox = b.parentElement.closest('[data-seg]');
    const nineBox = b.parentElement.closest('[data-nine]');
    let after = null;
    if (segBox) {
      const key = segBox.getAttribute('data-seg');
      put(key, b.getAttribute('data-v'));
      if (key === 'dest.mode' && dest.mode === 'folder' && !dest.folder) after = pickDest;
    } else if (nineBox) {
      const i = Number(b.getAttribute('data-i'));
      if (nineBox.getAttribute('data-nine') === 'logo') {
        work.logo.pos = i;
      } else {
        work.crop.fx = (i % 3) / 2;
        work.crop.fy = Math.floor(i / 3) / 2;
      }
    } else if (b.hasAttribute('data-r')) {
      const [w, hh] = b.getAttribute('data-r').split(':').map(Number);
      work.crop.w = w;
      work.crop.h = hh;
    } else if (b.hasAttribute('data-t')) {
      const name = String(work.out.name || '');
      const glue = name !== '' && !/[-_ ]$/.test(name) ? '-' : '';
      work.out.name = name + glue + b.getAttribute('data-t');
      const field = side.querySelector('[data-k="out.name"]');
      field.value = work.out.name;
    } else if (b.id === 'im-adj-0') {
      for (const f of ADJUST) work.adjust[f] = 0;
    } else if (b.id === 'im-logo-pick') {
      pickLogo();
      return;
    } else if (b.id === 'im-dest-pick') {
      pickDest();
      return;
    } else {
      return;
    }
    report();
    if (after) after();
  }

  function firstPath(kind) {
    return core.invoke('img_pick', { kind }).then(
      (r) => (Array.isArray(r) && typeof r[0] === 'string' && r[0] !== '' ? r[0] : null),
      () => null);
  }

  function pickLogo() {
    return firstPath('logo').then((p) => {
      if (!p || !work) return;
      work.logo.path = p;
      work.logo.kind = 'image';
      report();
    });
  }

  function pickDest() {
    return firstPath('dest').then((p) => {
      if (!dest) return;
      if (p) {
        dest.folder = p;
      } else {
        if (dest.folder) return;
        dest.mode = 'sub';
      }
      report();
    });
  }

  // ---- reordering by dragging the grip -----------------------------------------------------
  let drag = null;

  function movableSibling(card, dir) {
    const s = dir < 0 ? card.previousElementSibling : card.nextElementSibling;
    return s && !s.classList.contains('is-fixed') ? s : null;
  }
  const middle = (el) => { const r = el.getBoundingClientRect(); return r.top + r.height / 2; };

  function onGripDown(e) {
    const grip = e.target.closest('.im-grip');
    if (!grip || !work || drag || e.button !== 0) return;
    const card = grip.closest('.im-op');
    if (card.classList.contains('is-fixed') || card.parentElement !== onBox) return;
    e.preventDefault();
    drag = { card, startY: e.clientY, shift: 0, dy: 0 };
    card.classList.add('is-drag');
    window.addEventListener('pointermove', onDragMove);
    window.addEventListener('pointerup', endDrag);
    window.addEventListener('pointercancel', endDrag);
    window.addEventListener('blur', endDrag);
  }

  function onDragMove(e) {
    if (!drag) return;
    if (e.buttons === 0) return endDrag();
    const card = drag.card;
    drag.dy = e.clientY - drag.startY;
    card.style.transform = 'translateY(' + (drag.dy - drag.shift) + 'px)';
    const mid = middle(card);
    const prev = movableSibling(card, -1);
    const next = movableSibling(card, 1);
    const top = card.offsetTop;
    if (prev && mid < middle(prev)) onBox.insertBefore(card, prev);
    else if (next && mid > middle(next)) next.after(card);
    else return;
    drag.shift += card.offsetTop - top;
    card.style.transform = 'translateY(' + (drag.dy - drag.shift) + 'px)';
  }

  function endDrag() {
    if (!drag) return;
    const card = drag.card;
    drag = null;
    window.removeEventListener('pointermove', onDragMove);
    window.removeEventListener('pointerup', endDrag);
    window.removeEventListener('pointercancel', endDrag);
    window.removeEventListener('blur', endDrag);
    card.classList.remove('is-drag');
    card.style.transform = '';
    const moved = Array.from(onBox.children).map((c) => c.getAttribute('data-op'))
      .filter((id) => MOVABLE.indexOf(id) >= 0);
    const next = moved.concat((work.order || []).filter((id) => moved.indexOf(id) < 0));
    if (JSON.stringify(next) === JSON.stringify(work.order)) return;
    work.order = next;
    arrange();
    report();
  }

  side.addEventListener('input', function (e) { if (e.target.type !== 'checkbox') onInput(e); });
  side.addEventListener('change', function (e) { if (e.target.type === 'checkbox') onInput(e); });
  side.addEventListener('click', onClick);
  // The head's text area also opens and closes the body from the keyboard.
  side.addEventListener('keydown', function (e) {
    const txt = e.target.classList && e.target.classList.contains('im-op-txt') ? e.target : null;
    if (!txt || (e.key !== 'Enter' && e.key !== ' ')) return;
    e.preventDefault();
    const card = txt.closest('.im-op');
    setOpen(card, !card.classList.contains('is-open'));
  });
  side.addEventListener('pointerdown', onGripDown);
  side.addEventListener('focusout', function () { setTimeout(paint, 0); });
  window.addEventListener('i18n-changed', function () { IM.ops.relabel(); });

  // ---- the panel's interface ---------------------------------------------------------------
  function set(w, d) {
    if (!w || typeof w !== 'object' || !Array.isArray(w.order)) throw new Error('work options without order');
    for (const s of SECTIONS) {
      if (!w[s] || typeof w[s] !== 'object') throw new Error('work options without ' + s);
    }
    work = IM.clone(w);
    if (d && typeof d === 'object') dest = IM.clone(d);
    arrange();
    paint();
  }

  IM.ops = {
    set,
    get work() { return IM.clone(work); },
    get dest() { return IM.clone(dest); },
    onChange(fn) { handler = typeof fn === 'function' ? fn : null; },
    relabel() { arrange(); paint(); },
  };
})();
