// Runs every check of the shell that needs a real page and reports them through the channel.
'use strict';
const results = {};
const violations = window.__ovViolations || [];

const shell = window.__ovShell;
const pattern = (n) => { const b = new Uint8Array(n); for (let i = 0; i < n; i++) b[i] = (i * 7 + 3) & 0xff; return b; };
const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
const refusal = async (p) => { try { await p; return null; } catch (e) { return e; } };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
  results.interface = typeof shell === 'object' && typeof shell.invoke === 'function';

  const args = { text: 'Grüße, “quotes” and \u2028', n: 42, nested: { list: [1, null, true] } };
  const echoed = await shell.invoke('echo_json', args);
  results.json = JSON.stringify(echoed) === JSON.stringify(args);
  results.json_null = (await shell.invoke('answer_null', {})) === null;

  const all = new Uint8Array(256); for (let i = 0; i < 256; i++) all[i] = i;
  const back = new Uint8Array(await shell.invoke('echo_raw', all));
  results.raw_all_bytes = same(back, all);
  const empty = await shell.invoke('echo_raw', new Uint8Array(0));
  results.raw_empty = empty instanceof ArrayBuffer && empty.byteLength === 0;
  const big = pattern(1 << 20);
  results.raw_1mib = same(new Uint8Array(await shell.invoke('echo_raw', big)), big);

  results.error = (await refusal(shell.invoke('fail', {}))) === 'the test command failed on purpose.';
  const get = await fetch('ov://ipc/echo_json');
  results.get_refused = get.status !== 200 && (await get.text()) === 'commands are sent with POST';
  results.unknown = (await refusal(shell.invoke('no_such_command', {}))) === 'Command no_such_command not found';

  // Shell operations: the granted ones answer, the rest are refused.
  results.title_query = (await shell.window.title()) === 'Shell test';
  const size = await shell.window.innerSize();
  results.size_query = size.width > 0 && size.height > 0;
  results.zoom = (await refusal(shell.setZoom(1.25))) === null;
  const dialog = await refusal(shell.op('dialog.open', {}));
  const resize = await refusal(shell.op('window.set_size', { width: 10, height: 10 }));
  const create = await refusal(shell.op('window.create', {}));
  results.dialog_refused = typeof dialog === 'string' && dialog.includes('not permitted');
  results.resize_refused = typeof resize === 'string' && resize.includes('not permitted');
  results.create_refused = typeof create === 'string' && create.includes('not permitted');

  // The policy: no inline script, no connection to any other origin, inline styles allowed.
  results.inline_script_blocked = window.__inlineRan === undefined;
  let other = 'not tried';
  try { await fetch('http://127.0.0.1:9/'); other = 'connected'; } catch (e) { other = 'blocked'; }
  let app = 'not tried';
  try { await fetch('/assets/style.css'); app = 'connected'; } catch (e) { app = 'blocked'; }
  results.other_origin_blocked = other === 'blocked';
  results.connect_only_ipc = app === 'blocked';
  const color = getComputedStyle(document.getElementById('heading')).color;
  results.inline_style_applies = color === 'rgb(200, 30, 40)';

  results.random_uuid = typeof crypto.randomUUID === 'function' &&
    /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(crypto.randomUUID());
  // (module (func (export "add") (param i32 i32) (result i32) local.get 0 local.get 1 i32.add))
  const wasm = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 7, 1, 96, 2, 127, 127, 1, 127, 3, 2, 1, 0,
    7, 7, 1, 3, 97, 100, 100, 0, 0, 10, 9, 1, 7, 0, 32, 0, 32, 1, 106, 11]);
  try {
    const { instance } = await WebAssembly.instantiate(wasm);
    results.wasm = instance.exports.add(2, 3) === 5;
  } catch (e) { results.wasm = String(e); }

  // Navigation away from the page and new windows are refused; the page stays.
  location.href = 'https://example.invalid/away';
  const popup = window.open('https://example.invalid/popup');
  results.popup_refused = popup === null;
  await sleep(200);
  results.still_here = location.href.startsWith('ov://app/');

  // Violation events are queued as tasks and may trail the checks on a loaded machine.
  for (let i = 0; i < 100 && !violations.some((v) => v.directive.startsWith('script-src')); i++) await sleep(50);
  results.violations = violations;

  // Events: the native side sends "menu" once directly and once from a menu click.
  const seen = [];
  const stop = await shell.listen('menu', (id) => {
    seen.push(id);
    if (seen.length === 2) {
      results.events = seen;
      stop();
      document.getElementById('status').textContent = 'done';
      requestAnimationFrame(() => requestAnimationFrame(() => shell.invoke('report', results)));
    }
  });
  await shell.invoke('ready', {});
}

main().catch((e) => shell.invoke('report', { crashed: String(e && e.stack || e), partial: results }));
