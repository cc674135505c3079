// The shell's page interface, injected before the page's own scripts. Commands go to
// ov://ipc/<command> as POSTs (JSON text, or raw bytes with ?raw); the shell's own operations to
// ov://ipc/shell/<operation>. A reply with status 200 is JSON (application/json) or bytes; any
// other status carries an error text, with which the promise rejects. Events arrive through
// emit(), which the shell calls on the main thread.
//
//   window.__ovShell.invoke(command, args)   args: an object (JSON) or bytes (ArrayBuffer/view);
//                                            resolves to the JSON value or an ArrayBuffer,
//                                            rejects with the error text (a string)
//   window.__ovShell.listen(event, handler)  resolves to a function that stops listening
//   window.__ovShell.setZoom(scale)          the web view's zoom
//   window.__ovShell.window.title() / innerSize() / isVisible() / isFocused() / isMaximized()
//                          / scaleFactor()   read-only window queries
// Every other shell operation is refused to the page by the shell itself.
(() => {
  'use strict';
  if (window.__ovShell) return;
  const listeners = new Map();
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  async function post(path, body, raw) {
    const res = await fetch('ov://ipc/' + path + (raw ? '?raw' : ''), {
      method: 'POST', body, cache: 'no-store',
    });
    if (res.status !== 200) throw await res.text();
    const type = res.headers.get('content-type') || '';
    if (type.startsWith('application/json')) return JSON.parse(await res.text());
    return await res.arrayBuffer();
  }
  function invoke(command, args) {
    const name = encodeURIComponent(String(command));
    if (isBytes(args)) return post(name, args, true);
    return post(name, JSON.stringify(args === undefined ? {} : args), false);
  }
  const op = (name, args) => post('shell/' + encodeURIComponent(name), JSON.stringify(args || {}), false);
  async function listen(event, handler) {
    await op('event.listen', { event });
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => {
      set.delete(handler);
      if (set.size === 0) {
        listeners.delete(event);
        op('event.unlisten', { event }).catch(() => {});
      }
    };
  }
  function emit(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const h of [...set]) {
      try { h(payload); } catch (e) { setTimeout(() => { throw e; }); }
    }
  }
  const shell = Object.freeze({
    invoke, listen, op, emit,
    setZoom: (scale) => op('webview.set_zoom', { scale }),
    window: Object.freeze({
      title: () => op('window.title'),
      innerSize: () => op('window.inner_size'),
      isVisible: () => op('window.is_visible'),
      isFocused: () => op('window.is_focused'),
      isMaximized: () => op('window.is_maximized'),
      scaleFactor: () => op('window.scale_factor'),
    }),
  });
  Object.defineProperty(window, '__ovShell', { value: shell, writable: false, configurable: false });
})();
