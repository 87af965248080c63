// The step panel of the home page. For now it only opens the namespace the image pages share.
(function () {
  'use strict';
  const IM = (window.IM = window.IM || {});
  IM.clone = function (v) { return v == null ? v : JSON.parse(JSON.stringify(v)); };
  IM.ops = IM.ops || {};
})();
