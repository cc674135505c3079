// The page's entry: starts the editor and exposes it to the shell and to tests.
import { start, run } from "./start";
import * as commands from "./commands";
import * as format from "./format";
import * as paragraph from "./paragraph";
import * as tables from "./tables";
import { shownKey } from "./services/shown";
import { findKey } from "./services/find";
import { NodeSelection, TextSelection } from "prosemirror-state";

import { loadCrdt, Doc } from "ov-crdt";
import { setCrdtFactory } from "./model/replica";
import type { CrdtDoc } from "./model/crdt-api";

/** Loads the CRDT library when the bundle carries it, and makes it the source of replicas. */
async function loadReplicaLibrary(): Promise<void> {
  if (!loadCrdt || !Doc) return;
  await loadCrdt();
  const D = Doc as unknown as new (peer?: bigint | string) => CrdtDoc;
  setCrdtFactory((peer) => new D(peer));
}

const mount = document.getElementById("editor");
if (mount) {
  loadReplicaLibrary().then(() => start(mount)).then(({ view, replica }) => {
    (window as unknown as { ov: unknown }).ov = { view, replica, run: (id: string) => run(view, id), commands, format, paragraph, tables, shownKey, findKey, NodeSelection, TextSelection };
    document.body.setAttribute("data-ready", "");
  }, (err: unknown) => {
    mount.textContent = `The page could not start: ${err instanceof Error ? err.message : String(err)}`;
  });
}
