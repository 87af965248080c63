// Inline icons: stroke drawings on a 24 x 24 grid, drawn in the current text colour. Parts with
// the class "f" are filled softly inside an icon tile. Later scripts may add drawings to `paths`
// before the page starts.
(function () {
  'use strict';
  const paths = {
    // window buttons
    min: '<path d="M5 12h14"/>',
    max: '<rect x="5" y="5" width="14" height="14" rx="1.5"/>',
    close: '<path d="M6 6l12 12M18 6L6 18"/>',
    // used by the pages
    image: '<rect class="f" x="3" y="4" width="18" height="16" rx="2.5"/><circle cx="9" cy="9.5" r="1.8"/><path d="M3.5 17l5-5 4 4 2.5-2.5L20.5 19"/>',
    folder: '<path class="f" d="M3 7.5A2.5 2.5 0 0 1 5.5 5H9l2 2.5h7.5A2.5 2.5 0 0 1 21 10v7.5a2.5 2.5 0 0 1-2.5 2.5h-13A2.5 2.5 0 0 1 3 17.5z"/>',
    trash: '<path d="M4 7h16M9.5 7V4.5h5V7"/><path class="f" d="M6 7l1 12.5a1.5 1.5 0 0 0 1.5 1.5h7a1.5 1.5 0 0 0 1.5-1.5L18 7"/><path d="M10 11v6M14 11v6"/>',
    star: '<path class="f" d="M12 3.5l2.6 5.3 5.9.9-4.3 4.1 1 5.8L12 16.9l-5.2 2.7 1-5.8-4.3-4.1 5.9-.9z"/>',
    settings: '<circle class="f" cx="12" cy="12" r="3"/><path d="M12 2.8l1.7 2.4 2.9-.6.6 2.9 2.4 1.7-1.2 2.8 1.2 2.8-2.4 1.7-.6 2.9-2.9-.6L12 21.2l-1.7-2.4-2.9.6-.6-2.9-2.4-1.7L5.6 12 4.4 9.2l2.4-1.7.6-2.9 2.9.6z"/>',
    info: '<circle class="f" cx="12" cy="12" r="9"/><path d="M12 11v5.5M12 7.6v.1"/>',
    play: '<path class="f" d="M7 4.5v15l12.5-7.5z"/>',
    download: '<path d="M12 4v11M7.5 10.5L12 15l4.5-4.5M4.5 19.5h15"/>',
    box: '<path class="f" d="M12 3l8 4.5v9L12 21l-8-4.5v-9z"/><path d="M4 7.5l8 4.5 8-4.5M12 12v9"/>',
    refresh: '<path d="M20 12a8 8 0 1 1-2.4-5.7"/><path d="M20 4v5h-5"/>',
    grip: '<circle cx="9" cy="6" r=".9"/><circle cx="15" cy="6" r=".9"/><circle cx="9" cy="12" r=".9"/><circle cx="15" cy="12" r=".9"/><circle cx="9" cy="18" r=".9"/><circle cx="15" cy="18" r=".9"/>',
    crop: '<path d="M6 2.5V18h15.5"/><path d="M2.5 6H18v15.5"/>',
    shield: '<path class="f" d="M12 3l7.5 3v5.5c0 4.6-3.2 8.3-7.5 9.5-4.3-1.2-7.5-4.9-7.5-9.5V6z"/><path d="M8.5 12l2.5 2.5 4.5-5"/>',
    rotate: '<path d="M4 12a8 8 0 0 1 13.7-5.6L20 8.5"/><path d="M20 3.5v5h-5"/><rect class="f" x="8.5" y="10.5" width="7" height="8" rx="1.2"/>',
    resize: '<rect class="f" x="3.5" y="11.5" width="9" height="9" rx="1.5"/><path d="M12 12l8-8M14 4h6v6"/>',
    sun: '<circle class="f" cx="12" cy="12" r="4"/><path d="M12 2.5v2M12 19.5v2M2.5 12h2M19.5 12h2M5.3 5.3l1.4 1.4M17.3 17.3l1.4 1.4M5.3 18.7l1.4-1.4M17.3 6.7l1.4-1.4"/>',
    stamp: '<path d="M9.5 4.5a2.5 2.5 0 0 1 5 0c0 2.2-1.5 3.2-1.5 6.5h-2c0-3.3-1.5-4.3-1.5-6.5z"/><path class="f" d="M4.5 13.5a2.5 2.5 0 0 1 2.5-2.5h10a2.5 2.5 0 0 1 2.5 2.5V16h-15z"/><path d="M5.5 19.5h13"/>',
    compare: '<path d="M9 6l-6 6 6 6M15 6l6 6-6 6"/>',
    tick: '<path d="M5 12.5l4.5 4.5L19 7.5"/>',
    // the general set
    home: '<path class="f" d="M4 10.5L12 4l8 6.5V19a1.5 1.5 0 0 1-1.5 1.5h-13A1.5 1.5 0 0 1 4 19z"/><path d="M9.5 20.5v-6h5v6"/>',
    search: '<circle class="f" cx="11" cy="11" r="6.5"/><path d="M20 20l-4.3-4.3"/>',
    edit: '<path class="f" d="M15.5 4.5l4 4L9 19H5v-4z"/><path d="M13.5 6.5l4 4"/>',
    pin: '<path class="f" d="M12 21s6.5-5.8 6.5-11a6.5 6.5 0 0 0-13 0c0 5.2 6.5 11 6.5 11z"/><circle cx="12" cy="10" r="2.3"/>',
    copy: '<rect class="f" x="8.5" y="8.5" width="12" height="12" rx="2"/><path d="M15.5 8.5V5.5a2 2 0 0 0-2-2h-8a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h3"/>',
    grid: '<rect class="f" x="4" y="4" width="6.5" height="6.5" rx="1.5"/><rect x="13.5" y="4" width="6.5" height="6.5" rx="1.5"/><rect x="4" y="13.5" width="6.5" height="6.5" rx="1.5"/><rect class="f" x="13.5" y="13.5" width="6.5" height="6.5" rx="1.5"/>',
    paste: '<rect class="f" x="5" y="5" width="14" height="16" rx="2"/><path d="M9 3.5h6v3H9z"/>',
    eye: '<path class="f" d="M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z"/><circle cx="12" cy="12" r="2.8"/>',
    palette: '<path class="f" d="M12 3.5a8.5 8.5 0 0 0 0 17c1.3 0 1.8-1 1.3-2-.6-1.2.2-2.5 1.6-2.5h2.1a3.5 3.5 0 0 0 3.5-3.5c0-5-3.8-9-8.5-9z"/><circle cx="8" cy="11" r=".9"/><circle cx="11" cy="7.5" r=".9"/><circle cx="15.5" cy="8.5" r=".9"/>',
    ontop: '<rect class="f" x="3.5" y="9" width="11" height="11" rx="1.5"/><path d="M9.5 9V5.5A1.5 1.5 0 0 1 11 4h8A1.5 1.5 0 0 1 20.5 5.5v8a1.5 1.5 0 0 1-1.5 1.5h-4.5"/>',
    note: '<path class="f" d="M5 4.5h10l4 4V19a1.5 1.5 0 0 1-1.5 1.5h-12A1.5 1.5 0 0 1 4 19V6a1.5 1.5 0 0 1 1-1.5z"/><path d="M8 11h8M8 15h5"/>',
    power: '<path d="M12 3.5V12"/><path d="M7 6.5a7.5 7.5 0 1 0 10 0"/>',
    coffee: '<path class="f" d="M4.5 9h12v6a4.5 4.5 0 0 1-4.5 4.5h-3A4.5 4.5 0 0 1 4.5 15z"/><path d="M16.5 10.5h1.5a2.5 2.5 0 0 1 0 5h-1.5M8 3.5v2.5M11.5 3.5v2.5"/>',
    lock: '<rect class="f" x="5" y="10.5" width="14" height="10" rx="2"/><path d="M8 10.5V7.5a4 4 0 0 1 8 0v3"/>',
    ruler: '<path class="f" d="M3.5 16.5L16.5 3.5l4 4-13 13z"/><path d="M7.5 12.5l2 2M10.5 9.5l2 2M13.5 6.5l2 2"/>',
    scan: '<path d="M4 8V5.5A1.5 1.5 0 0 1 5.5 4H8M16 4h2.5A1.5 1.5 0 0 1 20 5.5V8M20 16v2.5a1.5 1.5 0 0 1-1.5 1.5H16M8 20H5.5A1.5 1.5 0 0 1 4 18.5V16M4 12h16"/>',
    widget: '<rect class="f" x="4" y="4" width="7" height="7" rx="1.5"/><rect x="4" y="13" width="7" height="7" rx="1.5"/><rect x="13" y="13" width="7" height="7" rx="1.5"/><path d="M16.5 3.5v7M13 7h7"/>',
    chip: '<rect class="f" x="6.5" y="6.5" width="11" height="11" rx="1.5"/><path d="M9.5 3.5v3M14.5 3.5v3M9.5 17.5v3M14.5 17.5v3M3.5 9.5h3M3.5 14.5h3M17.5 9.5h3M17.5 14.5h3"/>',
    pulse: '<path d="M3 12h4l2.5-6 5 12 2.5-6h4"/>',
    check: '<circle class="f" cx="12" cy="12" r="9"/><path d="M8 12.2l2.8 2.8L16.2 9.5"/>',
    rocket: '<path class="f" d="M14.5 4.5c2.5-1 5-1 5-1s0 2.5-1 5L12 15l-3-3z"/><path d="M9 12l-3.5-.5L8 9h3.5M12 15l.5 3.5L15 16v-3.5M6.5 17.5l-2 2"/>',
    cloud: '<path class="f" d="M7 18.5a4.5 4.5 0 0 1-.4-9 6 6 0 0 1 11.4 1.7A3.7 3.7 0 0 1 17.5 18.5z"/>',
    puzzle: '<path class="f" d="M5 7.5h3.5a2 2 0 1 1 4 0H16v3.5a2 2 0 1 1 0 4V19H5z"/>',
    bar: '<path d="M4 20h16"/><rect class="f" x="5.5" y="11" width="3" height="6.5" rx="1"/><rect x="10.5" y="6" width="3" height="11.5" rx="1"/><rect class="f" x="15.5" y="9" width="3" height="8.5" rx="1"/>',
    pause: '<rect class="f" x="6.5" y="5" width="3.5" height="14" rx="1"/><rect class="f" x="14" y="5" width="3.5" height="14" rx="1"/>',
    file: '<path class="f" d="M6.5 3.5h7l5 5V19a1.5 1.5 0 0 1-1.5 1.5h-10A1.5 1.5 0 0 1 5.5 19V5a1.5 1.5 0 0 1 1-1.5z"/><path d="M13.5 3.5v5h5"/>',
    link: '<path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1"/><path d="M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1"/>',
    monitor: '<rect class="f" x="3" y="4" width="18" height="12.5" rx="2"/><path d="M8.5 20.5h7M12 16.5v4"/>',
    plug: '<path d="M9 3.5v4M15 3.5v4"/><path class="f" d="M6.5 7.5h11v3a5.5 5.5 0 0 1-11 0z"/><path d="M12 16v4.5"/>',
    unlink: '<path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7M4 4l16 16"/>',
    film: '<rect class="f" x="3.5" y="4" width="17" height="16" rx="2"/><path d="M7.5 4v16M16.5 4v16M3.5 9h4M3.5 15h4M16.5 9h4M16.5 15h4"/>',
    music: '<path d="M9 17.5V5.5l11-2v12"/><circle class="f" cx="6.5" cy="17.5" r="2.5"/><circle class="f" cx="17.5" cy="15.5" r="2.5"/>',
    zip: '<path class="f" d="M6.5 3.5h11a1.5 1.5 0 0 1 1.5 1.5v14a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 5 19V5a1.5 1.5 0 0 1 1.5-1.5z"/><path d="M12 3.5v2M12 7.5v2M12 11.5v2"/><rect x="10.5" y="15" width="3" height="3" rx=".8"/>',
    magnet: '<path class="f" d="M5 4.5h4v7a3 3 0 0 0 6 0v-7h4v7a7 7 0 0 1-14 0z"/><path d="M5 8.5h4M15 8.5h4"/>',
    game: '<path class="f" d="M7 7.5h10a4 4 0 0 1 4 4v2a3.5 3.5 0 0 1-6.3 2.1L14 14.5h-4l-.7 1.1A3.5 3.5 0 0 1 3 13.5v-2a4 4 0 0 1 4-4z"/><path d="M7.5 10.5v3M6 12h3M15.5 11h.1M17.5 13h.1"/>',
    laptop: '<rect class="f" x="5" y="5" width="14" height="10" rx="1.5"/><path d="M3 18.5h18"/>',
    desktop: '<rect class="f" x="3" y="3.5" width="18" height="13" rx="2"/><path d="M7.5 20.5h9M12 16.5v4M3 13h18"/>',
    server: '<rect class="f" x="4" y="4" width="16" height="6.5" rx="1.5"/><rect x="4" y="13.5" width="16" height="6.5" rx="1.5"/><path d="M7.5 7.2h.1M7.5 16.8h.1"/>',
    users: '<circle class="f" cx="9" cy="8.5" r="3.5"/><path d="M2.5 20a6.5 6.5 0 0 1 13 0M16 5.3a3.5 3.5 0 0 1 0 6.4M18.5 14.5a6.5 6.5 0 0 1 3 5.5"/>',
    key: '<circle class="f" cx="8" cy="14.5" r="4.5"/><path d="M11.2 11.3L20 2.5M16.5 6l2.5 2.5M14.5 8l2 2"/>',
    wifi: '<path d="M2.5 9a13.5 13.5 0 0 1 19 0M5.5 12.5a9 9 0 0 1 13 0M8.5 16a4.5 4.5 0 0 1 7 0"/><path d="M12 19.5h.1"/>',
    enter: '<path d="M14.5 4h3.5A1.5 1.5 0 0 1 19.5 5.5v13a1.5 1.5 0 0 1-1.5 1.5h-3.5"/><path d="M4 12h11M11 8l4 4-4 4"/>',
    exit: '<path d="M9.5 4H6A1.5 1.5 0 0 0 4.5 5.5v13A1.5 1.5 0 0 0 6 20h3.5"/><path d="M9 12h11M16 8l4 4-4 4"/>',
    more: '<circle cx="5.5" cy="12" r="1"/><circle cx="12" cy="12" r="1"/><circle cx="18.5" cy="12" r="1"/>',
    clock: '<circle class="f" cx="12" cy="12" r="9"/><path d="M12 7v5l3.5 2"/>',
    chat: '<path class="f" d="M4 5.5A1.5 1.5 0 0 1 5.5 4h13A1.5 1.5 0 0 1 20 5.5v10a1.5 1.5 0 0 1-1.5 1.5H10l-4.5 3.5V17h0A1.5 1.5 0 0 1 4 15.5z"/>',
    keyboard: '<rect class="f" x="2.5" y="6" width="19" height="12" rx="2"/><path d="M6 10h.1M9.5 10h.1M13 10h.1M16.5 10h.1M6.5 14h11"/>',
    fold: '<path d="M7 4l5 5 5-5M7 20l5-5 5 5"/>',
    unfold: '<path d="M7 9l5-5 5 5M7 15l5 5 5-5"/>',
    upload: '<path d="M12 15.5V4.5M7.5 9L12 4.5 16.5 9M4.5 19.5h15"/>',
  };

  const NS = 'http://www.w3.org/2000/svg';
  // The drawings are our own constant markup; they are parsed once per name into a template.
  const parsed = new Map();

  function template(name) {
    if (!Object.prototype.hasOwnProperty.call(paths, name)) return null;
    let t = parsed.get(name);
    if (!t || t.src !== paths[name]) {
      const doc = new DOMParser().parseFromString(
        '<svg xmlns="' + NS + '">' + paths[name] + '</svg>', 'image/svg+xml');
      t = { src: paths[name], nodes: Array.from(doc.documentElement.childNodes) };
      parsed.set(name, t);
    }
    return t;
  }

  // An svg element with the class "ico" and the size classes (default "w-4 h-4"); an unknown
  // name gives an empty drawing.
  function svg(name, size) {
    const el = document.createElementNS(NS, 'svg');
    el.setAttribute('viewBox', '0 0 24 24');
    el.setAttribute('aria-hidden', 'true');
    el.setAttribute('focusable', 'false');
    el.setAttribute('class', 'ico ' + (size || 'w-4 h-4'));
    const t = template(name);
    if (t) for (const n of t.nodes) el.appendChild(document.importNode(n, true));
    return el;
  }

  // Replaces every <i data-icon="name" class="..."> below the root by its drawing; the i's
  // classes become the size classes.
  function coreIconHydrate(root) {
    const scope = root || document;
    for (const i of Array.from(scope.querySelectorAll('i[data-icon]'))) {
      const el = svg(i.getAttribute('data-icon'), i.getAttribute('class') || '');
      i.replaceWith(el);
    }
  }

  window.coreIcons = { paths, svg };
  window.coreIconHydrate = coreIconHydrate;
})();
