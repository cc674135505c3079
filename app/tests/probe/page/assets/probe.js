// A small page for the program's window tests: it asks the self-test mode first and acts on it
// over the real command channel. "report:<json>" sends that report; "author" reports the local
// author; "export" opens the start-up document, lays it out, draws its first page and exports it
// as PDF, reporting what each answered; "silent" never reports; any other mode reports
// {"ok":true,"mode":<mode>}. Outside the self-test it records the "menu" events it receives,
// handles Ctrl+B itself, and answers each "open_requested" with doc_requested as the editor does
// (once more at start-up), keeping the answers.
'use strict';
(async () => {
  const shell = window.__ovShell;
  window.__menus = [];
  window.__keys = [];
  window.__requested = [];
  await shell.listen('menu', (id) => window.__menus.push(id));
  await shell.listen('open_requested', async () => {
    try {
      window.__requested.push(await shell.invoke('doc_requested'));
    } catch (e) {
      window.__requested.push('error: ' + String(e));
    }
  });
  document.addEventListener('keydown', (e) => {
    if (e.ctrlKey && !e.shiftKey && !e.altKey && e.key.toLowerCase() === 'b') {
      e.preventDefault();
      window.__keys.push('ctrl+b');
    }
  });
  const mode = await shell.invoke('smoke');
  document.body.setAttribute('data-ready', '');
  if (mode === null) {
    // A document handed over before the page listened waits to be taken, as the editor's first
    // open takes it.
    window.__requested.push(await shell.invoke('doc_requested'));
    return;
  }
  await shell.invoke('smoke_log', { line: 'probe running in ' + mode });
  let report;
  if (mode.startsWith('report:')) {
    report = JSON.parse(mode.slice('report:'.length));
  } else if (mode === 'author') {
    const me = await shell.invoke('author');
    report = { ok: me.peer === '4242' && me.name === 'Smoke Test', peer: me.peer, name: me.name };
  } else if (mode === 'export') {
    await shell.invoke('doc_open');
    const laid = await shell.invoke('layout', {});
    const svg = await shell.invoke('page_svg', { page: 0 });
    const pdf = await shell.invoke('export_pdf', {});
    const pages = laid.pages.length;
    report = {
      ok: pages > 0 && svg.startsWith('<svg') && pdf.pages > 0,
      pages,
      pdf_pages: pdf.pages,
      svg: svg.slice(0, 4),
      file_name: pdf.file_name,
      location: pdf.location,
      version: pdf.version.name,
    };
  } else if (mode === 'silent') {
    return;
  } else {
    report = { ok: true, mode };
  }
  await shell.invoke('smoke_report', { report });
})().catch((e) => {
  window.__ovShell.invoke('smoke_report', { report: { ok: false, error: String(e) } }).catch(() => {});
});
