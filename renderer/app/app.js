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
