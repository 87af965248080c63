// Starts the page once every script has loaded. Whatever fails, the back end is still told
// that the page is ready, so the window is shown with the texts the markup holds.
core.start().catch(function (e) {
  console.error('page start failed', e);
  core.invoke('ui_ready', {}).catch(function () {});
});
