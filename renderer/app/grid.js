// The image grid of the home page. For now it only publishes its (empty) place in the namespace.
(function () {
  'use strict';
  const IM = (window.IM = window.IM || {});
  IM.grid = IM.grid || {};
})();
