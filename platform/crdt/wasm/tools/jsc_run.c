// Runs one script in a JavaScriptCore context of the library WebKitGTK uses (no browser), with
// print(text), readFile(path) -> Uint8Array and scriptArgs. For jsc_import_loop.js; JSC_* variables
// in the environment set the engine's options as they do for the web process.
//   cc -O1 jsc_run.c -o jsc_run $(pkg-config --cflags --libs javascriptcoregtk-4.1)
#include <jsc/jsc.h>
#include <stdio.h>
#include <string.h>

static void print_text(const char* s) {
  fputs(s, stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

static JSCValue* read_file(const char* path, JSCContext* ctx) {
  gchar* data;
  gsize len;
  if (!g_file_get_contents(path, &data, &len, NULL)) return jsc_value_new_null(ctx);
  JSCValue* v = jsc_value_new_typed_array(ctx, JSC_TYPED_ARRAY_UINT8, len);
  gsize n;
  memcpy(jsc_value_typed_array_get_data(v, &n), data, len);
  g_free(data);
  return v;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: jsc_run <script.js> [arguments...]\n");
    return 2;
  }
  JSCContext* ctx = jsc_context_new();
  jsc_context_set_value(ctx, "print",
                        jsc_value_new_function(ctx, "print", G_CALLBACK(print_text), NULL, NULL, G_TYPE_NONE, 1, G_TYPE_STRING));
  jsc_context_set_value(ctx, "readFile",
                        jsc_value_new_function(ctx, "readFile", G_CALLBACK(read_file), ctx, NULL, JSC_TYPE_VALUE, 1, G_TYPE_STRING));
  jsc_context_set_value(ctx, "scriptArgs", jsc_value_new_array_from_strv(ctx, (const char* const*)(argv + 2)));
  gchar* code;
  gsize len;
  if (!g_file_get_contents(argv[1], &code, &len, NULL)) {
    fprintf(stderr, "jsc_run: cannot read %s; give the path of a script.\n", argv[1]);
    return 2;
  }
  JSCValue* result = jsc_context_evaluate_with_source_uri(ctx, code, len, argv[1], 1);
  g_object_unref(result);
  JSCException* e = jsc_context_get_exception(ctx);
  if (e) {
    char* report = jsc_exception_report(e);
    fprintf(stderr, "%s\n", report);
    return 1;
  }
  return 0;
}
