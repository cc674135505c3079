// Imports a snapshot into fresh instances of the library's WebAssembly module, as the page's start
// does (new replica, its peer, timestamps, merge interval, import), and counts the imports that fail.
// Each instance starts its functions in the engine's first tier again, so the tier changes during a
// long import happen once per instance. Run in jsc_run after the emscripten glue, made a script:
//   sed 's/import\.meta\.url/"file:\/\/\/x\/"/g; s/^export default createOvCrdt;//' dist/ov_crdt_core.mjs > glue.js
//   cat shim.js glue.js jsc_import_loop.js > loop.js   # shim.js: crypto.getRandomValues, performance.now
//   sqlite3 contract-300.ovdoc "select writefile('snapshot.bin', bytes) from snapshots order by seq desc limit 1"
//   ./jsc_run loop.js dist/ov_crdt_core.wasm snapshot.bin 300 2   # instances, imports per instance
var wasmBytes = readFile(scriptArgs[0]);
var snapshot = readFile(scriptArgs[1]);
var instances = +scriptArgs[2] || 10;
var perInstance = +scriptArgs[3] || 1;
var started = 0;
var failures = 0;

function nextInstance() {
  if (started >= instances) {
    print("instances " + instances + " fails " + failures);
    return;
  }
  var which = started++;
  createOvCrdt({
    print: print,
    printErr: print,
    locateFile: function (p) { return p; },
    wasmBinary: wasmBytes,
    instantiateWasm: function (imports, done) {
      var instance = new WebAssembly.Instance(new WebAssembly.Module(wasmBytes), imports);
      done(instance);
      return instance.exports;
    },
  }).then(function (mod) {
    for (var i = 0; i < perInstance; i++) {
      var core = new mod.Core("");
      try {
        core.setPeer("1234567890123");
        core.setRecordTimestamps(true);
        core.setMergeInterval(60);
        if (core.importBlob(snapshot) < 0) {
          failures++;
          print("instance " + which + " import " + i + ": error " + core.takeError());
        }
      } catch (e) {
        failures++;
        print("instance " + which + " import " + i + ": " + String(e).replace(/ \(evaluating.*/, ""));
      }
      try { core.delete(); } catch (e) {}
    }
    nextInstance();
  });
}
nextInstance();
