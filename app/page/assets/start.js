'use strict';
// Shows what the shell offers this page: its interface, a secure context, WebAssembly under
// the policy, and the command channel.
const list = document.getElementById('checks');
const show = (ok, text) => {
  const li = document.createElement('li');
  li.className = ok ? 'ok' : 'no';
  li.textContent = text;
  list.append(li);
};

(async () => {
  const shell = window.__ovShell;
  show(!!shell, shell ? 'The shell\'s page interface is present.' : 'The shell\'s page interface is missing.');
  show(typeof crypto.randomUUID === 'function', 'The page runs in a secure context.');
  const wasm = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]);
  let compiled = false;
  try { await WebAssembly.compile(wasm); compiled = true; } catch (e) { /* shown below */ }
  show(compiled, compiled ? 'WebAssembly compiles under the page\'s policy.' : 'WebAssembly does not compile.');
  if (!shell) return;
  try {
    await shell.invoke('core_info', {});
    show(true, 'The command channel answers.');
  } catch (e) {
    show(typeof e === 'string', 'The command channel answers: ' + e);
  }
  const size = await shell.window.innerSize().catch(() => null);
  if (size) show(true, `The window is ${size.width} × ${size.height}.`);
  await shell.listen('menu', (id) => show(true, 'Menu: ' + id));
})();
