// Only in sanitizer builds: GTK, fontconfig and WebKit keep process-wide caches that they
// never free; those are not leaks of this program.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgtk-3\nleak:libgdk-3\n"
         "leak:libjavascriptcoregtk\nleak:libwebkit2gtk\nleak:libcairo\nleak:libpango\n"
         "leak:libharfbuzz\nleak:libgio-2.0\nleak:libX11\nleak:libatk\nleak:libepoxy\n"
         "leak:libdbus-1\nleak:libatspi\n";
}
