// The page side of the shell's bridge, injected at document start into the top frame of the main
// window. Commands travel as POST requests to the program's own scheme; events arrive through
// __emit, which the shell calls with the event name and the payload's JSON text as arguments.
(() => {
  'use strict';
  if (window !== window.top || window.__shell) return;

  const base = '/__ipc/';
  const listeners = new Map();  // event name -> Map(id -> callback)
  let nextId = 1;

  // Turns an answer of the shell into the call's result: JSON, raw bytes or a rejection with the
  // error text.
  async function answer(response) {
    const type = response.headers.get('Content-Type') || '';
    if (!response.ok) {
      const text = await response.text();
      let error = text;
      try {
        const value = JSON.parse(text);
        if (typeof value === 'string') error = value;
      } catch (_) { /* the text as it stands */ }
      throw error;
    }
    if (type.startsWith('application/octet-stream')) return response.arrayBuffer();
    return response.json();
  }

  async function post(path, body) {
    let response;
    try {
      response = await fetch(base + path, {
        method: 'POST',
        headers: {'Content-Type': 'application/json'},
        body,
        cache: 'no-store',
        referrerPolicy: 'same-origin',  // the shell checks that the call comes from our page
      });
    } catch (e) {
      throw String(e && e.message ? e.message : e);
    }
    return answer(response);
  }

  const shell = {
    // A command of the program, by name, with its object of named arguments.
    invoke(cmd, args) {
      return post('cmd/' + encodeURIComponent(String(cmd)), JSON.stringify(args ?? {}));
    },
    // A built-in operation of the shell; the shell refuses those outside the page's permission set.
    call(op, args) {
      return post('shell/' + encodeURIComponent(String(op)), JSON.stringify(args ?? {}));
    },
    listen(event, callback) {
      const name = String(event);
      const id = nextId++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, callback);
      return Promise.resolve(() => shell.unlisten(name, id));
    },
    unlisten(event, id) {
      const set = listeners.get(String(event));
      if (set) set.delete(id);
    },
    startDragging() { return shell.call('window.start_dragging'); },
    toggleMaximize() { return shell.call('window.internal_toggle_maximize'); },
    // Called by the shell: one event to every listener of its name, with its parsed payload.
    __emit(event, payloadJson) {
      const set = listeners.get(String(event));
      if (!set) return;
      let payload = null;
      try {
        payload = JSON.parse(payloadJson);
      } catch (_) {
        return;
      }
      for (const callback of [...set.values()]) {
        try {
          callback({event: String(event), payload});
        } catch (e) {
          console.error(e);
        }
      }
    },
  };
  Object.freeze(shell);
  Object.defineProperty(window, '__shell', {value: shell, writable: false, configurable: false});

  // The title area that carries the drag marker moves the window once the pointer travels a few
  // pixels with the button held; a double click toggles maximize.
  let press = null;
  const inDragRegion = (target) =>
      target instanceof Element && target.closest('[data-drag-region]') !== null;
  window.addEventListener('mousedown', (e) => {
    press = (e.button === 0 && e.detail === 1 && inDragRegion(e.target)) ?
        {x: e.screenX, y: e.screenY} : null;
  }, true);
  window.addEventListener('mousemove', (e) => {
    if (!press || (e.buttons & 1) === 0) {
      press = null;
      return;
    }
    if (Math.abs(e.screenX - press.x) + Math.abs(e.screenY - press.y) >= 4) {
      press = null;
      shell.startDragging().catch(() => {});
    }
  }, true);
  window.addEventListener('mouseup', () => { press = null; }, true);
  window.addEventListener('dblclick', (e) => {
    if (e.button === 0 && inDragRegion(e.target)) shell.toggleMaximize().catch(() => {});
  }, true);
})();
