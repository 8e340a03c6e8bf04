/* Lays out lines of text with the terminal-interface library bundled in
 * OpenCode and prints, for each line, how that library places it on its
 * screen: one token per cell group, in screen order.
 *
 *   usage: layout_probe LIBRARY.so [text] < lines > layouts
 *
 * Each input line is drawn on a row of its own, as OpenCode draws a line of
 * an answer (a text buffer, its view, no wrapping, the "unicode" width
 * method OpenCode uses on a terminal that does not say otherwise). Output,
 * one line per input line:
 *   p<hex>   a cell holding the plain code point <hex> (a character of one
 *            code point the library stores as is)
 *   g<n>     a character the library stores as a grapheme, drawn over <n>
 *            cells (its own and the continuation cells after it)
 *   e        a cell left empty inside the row
 * Cells after the last one written are left out. With "text", after the
 * tokens a tab and the row's text as the library reads it back (every cell's character,
 * a space for an empty cell, nothing for a continuation cell), in hex,
 * trailing spaces removed. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kWidth = 64, kBatch = 4096, kUnicodeWidths = 1 };

typedef uint32_t (*create_buffer_fn)(uint32_t, uint32_t, int, uint8_t, const char*, uint32_t);
typedef void (*destroy_fn)(uint32_t);
typedef uint32_t (*create_text_fn)(uint8_t);
typedef void (*append_fn)(uint32_t, const char*, uint32_t);
typedef uint32_t (*create_view_fn)(uint32_t);
typedef void (*set_u8_fn)(uint32_t, uint8_t);
typedef void (*viewport_fn)(uint32_t, uint32_t, uint32_t);
typedef void (*draw_view_fn)(uint32_t, uint32_t, int32_t, int32_t);
typedef uint32_t* (*chars_fn)(uint32_t);
typedef uint32_t (*resolved_fn)(uint32_t, char*, uint32_t, int);
typedef void (*draw_char_fn)(uint32_t, uint32_t, uint32_t, uint32_t, const float*, const float*, uint32_t);

static void* need(void* lib, const char* name) {
  void* f = dlsym(lib, name);
  if (f == NULL) {
    fprintf(stderr, "layout_probe: the library lacks %s\n", name);
    exit(2);
  }
  return f;
}

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && strcmp(argv[2], "text") == 0)) {
    fprintf(stderr, "usage: layout_probe LIBRARY.so [text] < lines\n");
    return 2;
  }
  const int with_text = argc == 3;
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "layout_probe: %s\n", dlerror());
    return 2;
  }
  create_buffer_fn create_buffer = (create_buffer_fn)need(lib, "createOptimizedBuffer");
  destroy_fn destroy_buffer = (destroy_fn)need(lib, "destroyOptimizedBuffer");
  create_text_fn create_text = (create_text_fn)need(lib, "createTextBuffer");
  destroy_fn destroy_text = (destroy_fn)need(lib, "destroyTextBuffer");
  append_fn append = (append_fn)need(lib, "textBufferAppend");
  create_view_fn create_view = (create_view_fn)need(lib, "createTextBufferView");
  destroy_fn destroy_view = (destroy_fn)need(lib, "destroyTextBufferView");
  set_u8_fn set_wrap = (set_u8_fn)need(lib, "textBufferViewSetWrapMode");
  viewport_fn set_viewport = (viewport_fn)need(lib, "textBufferViewSetViewportSize");
  draw_view_fn draw = (draw_view_fn)need(lib, "bufferDrawTextBufferView");
  chars_fn chars = (chars_fn)need(lib, "bufferGetCharPtr");
  resolved_fn resolved = (resolved_fn)need(lib, "bufferWriteResolvedChars");
  draw_char_fn draw_char = (draw_char_fn)need(lib, "bufferDrawChar");
  const float white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1};
  size_t text_cap = (size_t)kWidth * kBatch * 8;
  char* rows_text = malloc(text_cap);

  size_t cap = 1 << 20, used = 0;
  char* text = malloc(cap);
  char line[8192];
  int eof = 0;
  while (!eof) {
    used = 0;
    int rows = 0;
    while (rows < kBatch) {
      if (fgets(line, sizeof line, stdin) == NULL) {
        eof = 1;
        break;
      }
      size_t n = strlen(line);
      if (n == 0 || line[n - 1] != '\n') {
        line[n++] = '\n';
      }
      if (used + n > cap) {
        cap = 2 * (used + n);
        text = realloc(text, cap);
      }
      memcpy(text + used, line, n);
      used += n;
      ++rows;
    }
    if (rows == 0) break;
    uint32_t buffer = create_buffer(kWidth, (uint32_t)rows, 0, kUnicodeWidths, "probe", 5);
    uint32_t tb = create_text(kUnicodeWidths);
    append(tb, text, (uint32_t)(used - 1)); /* the last line feed ends nothing */
    uint32_t view = create_view(tb);
    set_wrap(view, 0);
    set_viewport(view, kWidth, (uint32_t)rows);
    draw(buffer, view, 0, 0);
    /* The rows read back run together: a '~' in the last cell of each ends it. */
    if (with_text) {
      for (int r = 0; r < rows; ++r) draw_char(buffer, '~', kWidth - 1, (uint32_t)r, white, black, 0);
    }
    const uint32_t* cells = chars(buffer);
    const uint32_t text_len = with_text ? resolved(buffer, rows_text, (uint32_t)text_cap, 0) : 0;
    const char* next_row = rows_text;
    const char* text_end = rows_text + text_len;
    for (int r = 0; r < rows; ++r) {
      const uint32_t* row = cells + (size_t)r * kWidth;
      int end = kWidth - 1; /* leave out the '~' */
      while (end > 0 && row[end - 1] == 0) --end;
      for (int k = 0; k < end;) {
        const uint32_t c = row[k];
        if (k > 0) putchar(' ');
        if (c == 0) {
          putchar('e');
          ++k;
        } else if ((c & 0x80000000u) == 0) {
          printf("p%x", c);
          ++k;
        } else {
          int n = 1;
          while (k + n < end && (row[k + n] & 0xC0000000u) == 0xC0000000u) ++n;
          printf("g%d", n);
          k += n;
        }
      }
      if (!with_text) {
        putchar('\n');
        continue;
      }
      putchar('\t');
      const char* row_end = memchr(next_row, '~', (size_t)(text_end - next_row));
      if (row_end == NULL) row_end = text_end;
      const char* last = row_end;
      while (last > next_row && last[-1] == ' ') --last;
      for (const char* c = next_row; c < last; ++c) printf("%02x", (unsigned char)*c);
      next_row = row_end < text_end ? row_end + 1 : text_end;
      putchar('\n');
    }
    destroy_view(view);
    destroy_text(tb);
    destroy_buffer(buffer);
  }
  free(text);
  free(rows_text);
  return 0;
}
