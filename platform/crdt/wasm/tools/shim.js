// What the glue needs of a browser and a bare JavaScriptCore context lacks (jsc_import_loop.js).
var crypto = { getRandomValues: function (a) { for (var i = 0; i < a.length; i++) a[i] = Math.floor(Math.random() * 256); return a; } };
var performance = { now: function () { return Date.now(); } };
