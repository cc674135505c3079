import { test, describe, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import * as bridge from "../../src/bridge";
import { linkToCore, NotSettled } from "../../src/link";
import { scripted, type Scripted } from "../support/scripted";
import { LogCore, LogDoc, logCodec } from "../support/log-crdt";

/** Lets every settled promise and its followers run. */
async function flush(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

let page: LogDoc, core: LogCore, t: Scripted, errors: unknown[];

beforeEach(() => {
  mock.timers.enable({ apis: ["setInterval", "setTimeout"] });
  page = new LogDoc("7");
  core = new LogCore();
  t = scripted({}, core.script());
  bridge.useTransport(t);
  errors = [];
});
afterEach(() => {
  mock.timers.reset();
  bridge.useTransport(bridge.noCoreTransport());
});

const start = (ms = 2000) => linkToCore(page.asReplica(), (e) => errors.push(e), ms, logCodec);
/** Makes the next doc_update calls fail (the update is lost on the way). */
function lose(count: number, why = "the connection was lost") {
  const real = core.script().doc_update;
  let left = count;
  t.answer("doc_update", (u: unknown) => {
    if (left > 0) {
      left--;
      throw why;
    }
    return real(u);
  });
}

describe("sending", () => {
  test("each local transaction is one update, in order, and nothing else is called", async () => {
    const link = start();
    for (let i = 0; i < 5; i++) page.edit();
    await link.settled();
    assert.deepEqual(t.commands(), Array(5).fill("doc_update"));
    assert.deepEqual(core.version(), { "7": 5 });
    assert.deepEqual(errors, []);
    link.stop();
  });

  test("a slow core still receives the updates one after the other", async () => {
    const real = core.script().doc_update;
    let inFlight = 0, most = 0;
    t.answer("doc_update", async (u: unknown) => {
      most = Math.max(most, ++inFlight);
      await new Promise((ok) => setTimeout(ok, 50));
      inFlight--;
      return real(u);
    });
    const link = start();
    page.edit(); page.edit(); page.edit();
    for (let i = 0; i < 3; i++) {
      await flush();
      mock.timers.tick(50);
    }
    await link.settled();
    assert.equal(most, 1);
    assert.equal(core.refused, 0);
    assert.deepEqual(core.version(), { "7": 3 });
    link.stop();
  });

  test("a lost update: the next ones are refused, and one catch-up within 2 s repairs it", async () => {
    const link = start();
    lose(1);
    page.edit(); page.edit(); page.edit();
    await flush();
    assert.equal(errors.length, 3, "the lost one and the two refused");
    assert.equal(core.refused, 2);
    assert.deepEqual(core.version(), {});
    mock.timers.tick(1999);
    await flush();
    assert.equal(t.commands().filter((c) => c === "doc_version_vector").length, 0);
    mock.timers.tick(1);
    await flush();
    assert.deepEqual(t.commands().slice(3), ["doc_version_vector", "doc_update"]);
    assert.deepEqual(core.version(), { "7": 3 });
    // In step again: the timer finds nothing to do.
    mock.timers.tick(4000);
    await flush();
    assert.equal(t.calls.length, 5);
    await link.settled();
    link.stop();
  });

  test("while the core is unavailable every step fails and the timer keeps trying", async () => {
    const link = start();
    t.fail("doc_update", "the document is unavailable; restart the app");
    t.fail("doc_version_vector", "the document is unavailable; restart the app");
    page.edit();
    await flush();
    for (let i = 0; i < 3; i++) {
      mock.timers.tick(2000);
      await flush();
    }
    assert.equal(errors.length, 4);
    assert.ok(errors.every((e) => e === "the document is unavailable; restart the app"));
    t.answer("doc_update", core.script().doc_update);
    t.answer("doc_version_vector", core.script().doc_version_vector);
    mock.timers.tick(2000);
    await flush();
    assert.deepEqual(core.version(), { "7": 1 });
    link.stop();
  });
});

describe("settled", () => {
  test("right after a failure runs one catch-up at once, without the timer", async () => {
    const link = start();
    lose(1);
    page.edit();
    await link.settled();
    assert.deepEqual(t.commands(), ["doc_update", "doc_version_vector", "doc_update"]);
    assert.deepEqual(core.version(), { "7": 1 });
  });

  test("rejects with the last failure while the core still lacks edits, and the edit is kept", async () => {
    const link = start();
    lose(2, "disk full");
    page.edit();
    await assert.rejects(link.settled(), (e: unknown) => e instanceof NotSettled &&
      e.message === "The latest edits have not reached the core yet (disk full). They are kept here and resent; try again in a moment.");
    assert.deepEqual(page.version(), { "7": 1 });
    await link.settled();
    assert.deepEqual(core.version(), { "7": 1 });
    link.stop();
  });

  test("a send that succeeds after a failure does not count as in step", async () => {
    const link = start();
    lose(1);
    page.edit();
    await flush();
    // The core takes the second update on its own: it does not depend on the lost one.
    core.theirs("7");
    page.edit();
    await flush();
    const before = t.calls.length;
    await link.settled();
    assert.deepEqual(t.commands().slice(before), ["doc_version_vector", "doc_update"]);
    link.stop();
  });
});

describe("pull", () => {
  test("with nothing new resolves false and imports nothing", async () => {
    const link = start();
    assert.equal(await link.pull(), false);
    assert.equal(page.imports, 0);
    link.stop();
  });

  test("while the person types resolves false when the core sent nothing new", async () => {
    const link = start();
    const real = core.script().doc_updates_since;
    t.answer("doc_updates_since", async (v: unknown) => {
      const reply = real(v);
      page.edit();
      return reply;
    });
    assert.equal(await link.pull(), false);
    await link.settled();
    link.stop();
  });

  test("brings in another writer's change, then the catch-up finds nothing missing", async () => {
    const link = start();
    page.edit();
    await link.settled();
    core.theirs("99");
    assert.equal(await link.pull(), true);
    assert.deepEqual(page.version(), { "7": 1, "99": 1 });
    await link.settled();
    const last = t.calls.at(-1)!;
    assert.equal(last.command, "doc_update");
    assert.ok(logCodec.empty(last.args as Uint8Array), "an empty update");
    link.stop();
  });

  test("a failed pull rejects to its caller and leaves the link in step", async () => {
    const link = start();
    t.fail("doc_updates_since", "no document is open");
    await assert.rejects(link.pull(), (e) => e === "no document is open");
    assert.deepEqual(errors, []);
    link.stop();
  });
});

test("after stop nothing is sent and the timer no longer fires", async () => {
  const link = start();
  lose(1);
  page.edit();
  await flush();
  link.stop();
  page.edit();
  mock.timers.tick(10000);
  await flush();
  assert.deepEqual(t.commands(), ["doc_update"]);
});
