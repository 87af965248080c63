// Work options records as the back end sends them: the default record and the four built-in
// presets, plus a stand-in of the preset store for the page tests.

export function defaultOpts() {
  return {
    order: ['crop', 'resize', 'adjust', 'logo'],
    orient: { on: true },
    crop: { on: false, w: 1, h: 1, fx: 0.5, fy: 0.5 },
    resize: { on: true, mode: 'box', w: 1000, h: 1000, pad: true, bg: '#ffffff', enlarge: false },
    adjust: { on: false, brightness: 0, contrast: 0, saturation: 0, sharpen: 20 },
    logo: {
      on: false, kind: 'image', path: '', text: '', font: 'segoe', color: '#ffffff', pos: 8,
      size: 20, opacity: 80, margin: 3, tile: false,
    },
    meta: { on: true, color: 'srgb' },
    out: { format: 'webp', quality: 82, limitOn: false, limitKb: 300, shrink: false, bg: '#ffffff', name: '{ten}', slug: true },
  };
}

export function defaultDest() {
  return { mode: 'sub', sub: 'anh-da-xu-ly', folder: '' };
}

export function builtinPresets() {
  const woo = defaultOpts();
  const banner = defaultOpts();
  Object.assign(banner.resize, { mode: 'width', w: 1920, h: 1080, pad: false });
  const zalo = defaultOpts();
  Object.assign(zalo.resize, { mode: 'long', w: 2048, h: 2048, pad: false });
  Object.assign(zalo.out, { format: 'jpg', quality: 85, limitOn: true, limitKb: 500, shrink: true, slug: false });
  const facebook = defaultOpts();
  Object.assign(facebook.crop, { on: true, w: 4, h: 5 });
  Object.assign(facebook.resize, { w: 1080, h: 1350, pad: false });
  Object.assign(facebook.out, { format: 'jpg', quality: 90, slug: false });
  return [
    { id: 'woo', name: 'Ảnh sản phẩm WooCommerce 1000x1000 WebP', nameEn: 'WooCommerce product 1000x1000 WebP', builtin: true, opts: woo },
    { id: 'banner', name: 'Banner web 1920', nameEn: 'Web banner 1920', builtin: true, opts: banner },
    { id: 'zalo', name: 'Nén gửi Zalo', nameEn: 'Compress for Zalo', builtin: true, opts: zalo },
    { id: 'facebook', name: 'Ảnh Facebook 1080x1350', nameEn: 'Facebook photo 1080x1350', builtin: true, opts: facebook },
  ];
}

// The preset commands as the back end answers them, on a list kept in memory.
export function presetHandlers(store) {
  store.user = store.user || [];
  store.next = store.next || 1;
  const builtins = builtinPresets();
  return {
    img_presets: () => {
      if (store.failList) throw 'img.err.presets_file';
      return builtins.concat(store.user);
    },
    img_preset_save: ({ name, opts }) => {
      const clean = String(name).trim();
      if (!clean) throw 'img.err.preset_name';
      if (builtins.some((p) => p.name === clean || p.nameEn === clean)) throw 'img.err.preset_builtin';
      const old = store.user.find((p) => p.name === clean);
      if (old) {
        old.opts = opts;
        return old.id;
      }
      const id = `u${store.next++}`;
      store.user.push({ id, name: clean, builtin: false, opts });
      return id;
    },
    img_preset_remove: ({ id }) => {
      store.user = store.user.filter((p) => p.id !== id);
      return null;
    },
    img_preset_export: () => {
      if (store.exportError) throw store.exportError;
      return store.exportReply ?? true;
    },
    img_preset_import: () => {
      if (store.importError) throw store.importError;
      const r = store.importReply;
      if (!r) return null;
      store.user.push({ id: r.id, name: r.name, builtin: false, opts: defaultOpts() });
      return r;
    },
  };
}

// The home page's part in these tests while its script is not there: give the step panel the
// stored records, mark the preset select after every change and load the presets.
export async function homeDuties(page, work, dest, preset = 'woo') {
  await page.evaluate(async ([w, d, p]) => {
    if (window.IM.test && window.IM.test.add) {
      // The home page does it on its first settings record: wait until it has.
      for (let i = 0; i < 200 && !(window.IM.ops.work && document.querySelector('#im-preset optgroup')); i++) {
        await new Promise((r) => setTimeout(r, 10));
      }
      return;
    }
    window.IM.ops.set(w, d);
    window.IM.presets.cur = p;
    window.IM.ops.onChange(() => window.IM.presets.mark());
    await window.IM.presets.load();
  }, [work, dest, preset]);
}
