// The image grid of the home page: a virtual grid that keeps only the cells of the visible rows
// (plus one row above and below) and reuses cells that scroll out of view. A cell that leaves
// the view stays in the page, hidden, until it is reused: without compositing, WebKit repaints
// the whole window whenever a box with a layer of its own (a positioned cell) joins or leaves
// the page, while moving or refilling a cell repaints only the cell. Thumbnails are asked
// for visible cells only, at most three at a time, and the latest 400 are kept, never dropping
// one a visible cell shows. The grid also holds the selection that drives the preview.
(function () {
  'use strict';
  const IM = (window.IM = window.IM || {});

  const GAP = 8;
  const MIN_W = 124;
  const CELL_H = 140;
  const PITCH = CELL_H + GAP;
  const KEEP = 400;
  const OPEN_MAX = 3;
  const EDGE = 4; // the grid's inner width minus the room kept free for the cells' rings
  const TIMER_MS = 80;
  const SPARE_TF = 'translate(0px,0px)';

  if (window.coreIcons && !window.coreIcons.paths.tick) {
    window.coreIcons.paths.tick = '<path d="M5 12.5l4.5 4.5L19 7.5"/>';
  }

  const el = document.getElementById('im-grid');
  const pad = document.getElementById('im-pad');

  let view = [];
  let cols = 1;
  let cellW = MIN_W;
  let sel = null;
  let from = 0;
  let to = 0;
  const live = new Map(); // position in view -> cell element
  const free = [];
  const thumbs = new Map(); // id -> {url, w, h} or {err}; Map order is the order of arrival
  const open = new Set();
  let byId = function () { return null; };
  let meta = function () { return ''; };
  let onPick = function () {};
  let pending = false;
  let padH = '';

  // ---- cells -------------------------------------------------------------------------------
  function newCell() {
    const c = document.createElement('div');
    c.className = 'im-cell';
    const th = document.createElement('div');
    th.className = 'im-th';
    th.appendChild(window.coreIcons.svg('image', 'im-ph'));
    const img = document.createElement('img');
    img.alt = '';
    img.draggable = false;
    img.decoding = 'async';
    img.hidden = true;
    th.appendChild(img);
    const b = document.createElement('span');
    b.className = 'b';
    const n = document.createElement('div');
    n.className = 'n';
    const m = document.createElement('div');
    m.className = 'm';
    c.append(th, b, n, m);
    c.setAttribute('data-st', '');
    c._img = img;
    c._b = b;
    c._n = n;
    c._m = m;
    c._id = undefined;
    c._st = '';
    c._meta = null;
    c._url = null;
    c._sel = false;
    c._tf = '';
    c._w = '';
    c._h = '';
    return c;
  }

  function paint(c, it) {
    if (c._id !== it.id) {
      c._id = it.id;
      c._n.textContent = it.name == null ? '' : String(it.name);
      c.title = it.path == null ? '' : String(it.path);
      c._img.hidden = true;
      c._url = null;
    }
    const on = it.id === sel;
    if (c._sel !== on) {
      c._sel = on;
      c.classList.toggle('is-sel', on);
    }
    const st = it.st || '';
    if (c._st !== st) {
      c._st = st;
      c.setAttribute('data-st', st);
      c._b.textContent = '';
      if (st === 'ok') c._b.appendChild(window.coreIcons.svg('tick', 'w-3 h-3'));
      else if (st === 'err') c._b.appendChild(window.coreIcons.svg('close', 'w-3 h-3'));
    }
    const m = String(meta(it) || '');
    if (c._meta !== m) {
      c._meta = m;
      c._m.textContent = m;
    }
    const rec = thumbs.get(it.id);
    if (rec && rec.url && c._url !== rec.url) {
      c._url = rec.url;
      c._img.src = rec.url;
      c._img.hidden = false;
    }
  }

  // ---- layout ------------------------------------------------------------------------------
  function range(top, height) {
    const first = Math.max(0, Math.floor(top / PITCH) - 1);
    const end = Math.ceil((top + height) / PITCH) + 1;
    return [Math.min(view.length, first * cols), Math.min(view.length, end * cols)];
  }

  function draw() {
    // Everything is read before anything is written, so one draw costs one layout.
    const inner = el.clientWidth;
    if (el.hidden || inner === 0) return;
    const cs = getComputedStyle(el);
    const w = inner - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - EDGE;
    const top = el.scrollTop;
    const height = el.clientHeight;
    cols = Math.max(1, Math.floor((w + GAP) / (MIN_W + GAP)));
    cellW = Math.max(0, (w - GAP * (cols - 1)) / cols);
    const h = Math.ceil(view.length / cols) * PITCH + 'px';
    if (h !== padH) {
      padH = h;
      pad.style.height = h;
    }
    [from, to] = range(top, height);
    for (const [pos, c] of live) {
      if (pos < from || pos >= to) {
        live.delete(pos);
        park(c);
        free.push(c);
      }
    }
    const width = cellW.toFixed(1) + 'px';
    for (let pos = from; pos < to; pos++) {
      let c = live.get(pos);
      if (!c) {
        c = free.pop();
        if (c) {
          c.classList.remove('is-spare');
        } else {
          c = newCell();
          el.appendChild(c);
        }
        live.set(pos, c);
      }
      const tf = 'translate(' + ((pos % cols) * (cellW + GAP)).toFixed(1) + 'px,' +
        (Math.floor(pos / cols) * PITCH).toFixed(1) + 'px)';
      if (c._tf !== tf) {
        c._tf = tf;
        c.style.transform = tf;
      }
      if (c._w !== width) {
        c._w = width;
        c.style.width = width;
      }
      if (c._h !== CELL_H) {
        c._h = CELL_H;
        c.style.height = CELL_H + 'px';
      }
      paint(c, view[pos]);
    }
    // Spares beyond what a screenful needs (the window got smaller) leave the page; a spare that
    // stays costs nothing, one that joins again costs a repaint of the whole window.
    const most = (Math.ceil(height / PITCH) + 3) * cols;
    while (free.length > 0 && live.size + free.length > most) free.pop().remove();
    pump();
  }

  // A spare cell waits at the top, so a list that shrank does not keep room below its end.
  function park(c) {
    c.classList.add('is-spare');
    if (c._tf !== SPARE_TF) {
      c._tf = SPARE_TF;
      c.style.transform = SPARE_TF;
    }
  }

  // A redraw runs on the next animation frame or after 80 ms, whichever comes first: a hidden
  // window may not run animation frames.
  function queue() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(run);
    setTimeout(run, TIMER_MS);
  }

  function run() {
    if (!pending) return;
    pending = false;
    draw();
  }

  // ---- thumbnails --------------------------------------------------------------------------
  function pump() {
    const end = Math.min(to, view.length);
    for (let pos = from; pos < end && open.size < OPEN_MAX; pos++) {
      const id = view[pos].id;
      if (!thumbs.has(id) && !open.has(id)) request(id);
    }
  }

  function readThumb(buf) {
    if (!(buf instanceof ArrayBuffer) || buf.byteLength < 8) throw new Error('short thumbnail reply');
    const dv = new DataView(buf);
    const w = dv.getUint32(0, true);
    const h = dv.getUint32(4, true);
    const url = URL.createObjectURL(new Blob([new Uint8Array(buf, 8)], { type: 'image/webp' }));
    return { url: url, w: w, h: h };
  }

  async function request(id) {
    open.add(id);
    let rec;
    try {
      rec = readThumb(await core.invoke('img_thumb', { id: id }));
    } catch (e) {
      rec = { err: typeof e === 'string' ? e : 'img.err.broken' };
    }
    open.delete(id);
    const it = byId(id);
    if (!it) {
      if (rec.url) URL.revokeObjectURL(rec.url);
      pump();
      return;
    }
    const old = thumbs.get(id);
    if (old) {
      thumbs.delete(id);
      if (old.url) URL.revokeObjectURL(old.url);
    }
    thumbs.set(id, rec);
    if (rec.url) {
      it.w = rec.w;
      it.h = rec.h;
    } else if (!it.st) {
      it.bad = rec.err;
    }
    evict();
    patch([id]);
    pump();
  }

  function evict() {
    if (thumbs.size <= KEEP) return;
    const shown = new Set();
    for (const c of live.values()) shown.add(c._id);
    for (const [id, rec] of thumbs) {
      if (thumbs.size <= KEEP) break;
      if (shown.has(id)) continue;
      thumbs.delete(id);
      if (rec.url) URL.revokeObjectURL(rec.url);
    }
  }

  // Without ids every thumbnail is dropped.
  function forget(ids) {
    const list = ids == null ? Array.from(thumbs.keys()) : ids;
    for (const id of list) {
      const rec = thumbs.get(id);
      if (!rec) continue;
      thumbs.delete(id);
      if (rec.url) URL.revokeObjectURL(rec.url);
    }
    queue();
  }

  // ---- repaint, selection, keys ------------------------------------------------------------
  function patch(ids) {
    const want = ids instanceof Set ? ids : new Set(ids);
    for (const [pos, c] of live) {
      const it = view[pos];
      if (it && it.id === c._id && want.has(c._id)) paint(c, it);
    }
  }

  function indexOf(id) {
    if (id == null) return -1;
    for (let i = 0; i < view.length; i++) if (view[i].id === id) return i;
    return -1;
  }

  function select(id) {
    const old = sel;
    sel = id == null ? null : id;
    patch([old, sel]);
    const i = indexOf(sel);
    if (i >= 0) {
      const y = Math.floor(i / cols) * PITCH;
      if (y < el.scrollTop) el.scrollTop = y;
      else if (y + CELL_H > el.scrollTop + el.clientHeight) el.scrollTop = y + CELL_H - el.clientHeight;
    }
    if (old !== sel) onPick(sel);
  }

  function cellOf(target) {
    const c = target && target.closest ? target.closest('.im-cell') : null;
    return c && c.parentNode === el && !c.classList.contains('is-spare') ? c : null;
  }

  el.addEventListener('click', function (e) {
    const c = cellOf(e.target);
    if (c && c._id !== undefined) select(c._id);
  });

  el.addEventListener('dblclick', function (e) {
    const c = cellOf(e.target);
    const it = c ? byId(c._id) : null;
    if (!it || it.st !== 'ok') return;
    core.invoke('img_reveal', { id: it.id }).catch(function () {});
  });

  const STEPS = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: 0, ArrowDown: 0 };
  el.addEventListener('keydown', function (e) {
    if (!(e.key in STEPS)) return;
    e.preventDefault();
    if (!view.length) return;
    let d = STEPS[e.key];
    if (e.key === 'ArrowUp') d = -cols;
    if (e.key === 'ArrowDown') d = cols;
    const next = Math.min(view.length - 1, Math.max(0, indexOf(sel) + d));
    select(view[next].id);
  });

  el.addEventListener('scroll', queue, { passive: true });
  if (window.ResizeObserver) new ResizeObserver(queue).observe(el);

  IM.grid = {
    el: el,
    init: function (o) {
      if (o && typeof o.byId === 'function') byId = o.byId;
      if (o && typeof o.meta === 'function') meta = o.meta;
      if (o && typeof o.onPick === 'function') onPick = o.onPick;
    },
    set: function (list) {
      view = Array.isArray(list) ? list : [];
      queue();
    },
    select: select,
    patch: patch,
    queue: queue,
    forget: forget,
    stats: function () { return { dom: live.size + free.length, thumbs: thumbs.size }; },
  };
  Object.defineProperty(IM.grid, 'sel', { get: function () { return sel; }, enumerable: true });
  Object.defineProperty(IM.grid, 'view', { get: function () { return view; }, enumerable: true });
})();
