// The settings page's look controls and data folder row, and the about page. Every choice is
// sent as a settings patch; what the page shows comes back with "settings-changed", so a value
// the settings store corrects is shown corrected.
(function () {
  'use strict';

  // value, swatch colours (light, dark); "auto" is drawn as a ring around the brand colour.
  const ACCENTS = [
    ['auto', null, null],
    ['amber', '#f59e0b', '#b45309'],
    ['indigo', '#6366f1', '#4f46e5'],
    ['teal', '#14b8a6', '#0f766e'],
    ['sapphire', '#3b82f6', '#1d4ed8'],
    ['radiant', '#22c55e', '#15803d'],
    ['arcane', '#a855f7', '#7e22ce'],
    ['dire', '#ef4444', '#b91c1c'],
    ['rose', '#ec4899', '#be185d'],
  ];
  const FONT_STEP = 0.05;

  const $ = function (id) { return document.getElementById(id); };
  let built = false;

  function saved(promise) {
    return promise.then(function () { core.toast(t('core.set.saved')); }, function (e) {
      core.toast(core.errText(e));
    });
  }

  function buildSwatches() {
    const row = $('set-accent');
    row.textContent = '';
    for (const [value, light, dark] of ACCENTS) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'core-swatch';
      b.setAttribute('data-v', value);
      if (light) {
        b.style.background = 'linear-gradient(135deg, ' + dark + ', ' + light + ')';
        b.style.setProperty('--sw', light);
      } else {
        b.classList.add('is-auto');
      }
      b.addEventListener('click', function () { saved(core.save({ accent: value })); });
      row.appendChild(b);
    }
  }

  function buildLanguages() {
    const row = $('set-lang');
    row.textContent = '';
    for (const l of core.i18n.languages || []) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'gv-seg-item';
      b.setAttribute('data-v', l.code);
      b.textContent = l.name;
      b.addEventListener('click', function () { saved(core.save({ lang: l.code })); });
      row.appendChild(b);
    }
  }

  function build() {
    built = true;
    buildSwatches();
    buildLanguages();
    const info = core.info || {};
    $('set-data-dir').textContent = info.dataDir == null ? '' : String(info.dataDir);
    $('about-name').textContent = info.name == null ? '' : String(info.name);
    $('about-version').textContent = info.version == null ? '' : String(info.version);

    for (const b of $('set-theme').querySelectorAll('[data-v]')) {
      b.addEventListener('click', function () { saved(core.save({ theme: b.getAttribute('data-v') })); });
    }
    for (const b of document.querySelectorAll('[data-page="settings"] [data-font]')) {
      b.addEventListener('click', function () {
        const cur = Number(core.settings && core.settings.font_scale) || 1;
        const step = Number(b.getAttribute('data-font')) * FONT_STEP;
        saved(core.save({ font_scale: Math.round((cur + step) * 100) / 100 }));
      });
    }
    $('set-open-dir').addEventListener('click', function () {
      core.invoke('open_data_dir', {}).catch(function (e) { core.toast(core.errText(e)); });
    });
    $('about-quit').addEventListener('click', function () {
      core.invoke('quit_app', {}).catch(function (e) { core.toast(core.errText(e)); });
    });
  }

  function mark(group, value) {
    for (const b of $(group).querySelectorAll('[data-v]')) {
      const on = b.getAttribute('data-v') === String(value);
      b.classList.toggle('is-on', on);
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
  }

  function show() {
    const s = core.settings;
    if (!built || !s) return;
    mark('set-theme', s.theme);
    mark('set-accent', s.accent);
    mark('set-lang', s.lang);
    for (const b of $('set-accent').querySelectorAll('[data-v]')) {
      const name = t('core.accent.' + b.getAttribute('data-v'));
      b.title = name;
      b.setAttribute('aria-label', name);
    }
    $('set-accent-name').textContent = t('core.accent.' + s.accent);
    $('set-font').textContent = Math.round((Number(s.font_scale) || 1) * 100) + '%';
  }

  core.onSettings(function () {
    if (!built) build();
    show();
  });
  window.addEventListener('i18n-changed', show);
})();
