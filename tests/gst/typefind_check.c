/* Runs the plugin's type finder in this process over files, as typefind would, and reports
 * which it claims for audio/x-varq.
 *
 *   typefind_check [--none PATH]... [--claimed FILE]...
 *
 * A --none path is a file, or a folder of which a spread of regular files (at most
 * FILES_PER_FOLDER, every STRIDE-th in walking order) is taken; none of them may be claimed.
 * Every --claimed file must be. Prints what went wrong and exits 1 then; 2 on bad use. */
#include <gst/gst.h>
#include <stdio.h>
#include <string.h>

#define PEEK_LIMIT (64 * 1024)
#define FILES_PER_FOLDER 1500
#define STRIDE 7

typedef struct {
  guint8* data;
  guint64 size;   /* bytes in data */
  guint64 length; /* of the whole file */
  guint best;
} Probe;

static const guint8* probe_peek(gpointer user, gint64 offset, guint size) {
  const Probe* p = user;
  if (offset < 0 || (guint64)offset + size > p->size) return NULL;
  return p->data + offset;
}

static void probe_suggest(gpointer user, guint probability, GstCaps* caps) {
  Probe* p = user;
  (void)caps;
  if (probability > p->best) p->best = probability;
}

static guint64 probe_length(gpointer user) {
  return ((const Probe*)user)->length;
}

static GstTypeFindFactory* varq_factory(void) {
  GList* all = gst_type_find_factory_get_list();
  GstTypeFindFactory* found = NULL;
  for (GList* l = all; l != NULL && found == NULL; l = l->next)
    if (strcmp(GST_OBJECT_NAME(l->data), "audio/x-varq") == 0)
      found = gst_object_ref(GST_TYPE_FIND_FACTORY(l->data));
  gst_plugin_feature_list_free(all);
  return found;
}

/* The probability given to a file, or -1 when it cannot be read. */
static int probability_of(GstTypeFindFactory* factory, const char* path) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return -1;
  Probe p = {g_malloc(PEEK_LIMIT), 0, 0, 0};
  p.size = fread(p.data, 1, PEEK_LIMIT, f);
  p.length = p.size;
  if (fseeko(f, 0, SEEK_END) == 0 && ftello(f) > 0) p.length = (guint64)ftello(f);
  fclose(f);
  GstTypeFind tf = {probe_peek, probe_suggest, &p, probe_length, {NULL}};
  gst_type_find_factory_call_function(factory, &tf);
  g_free(p.data);
  return (int)p.best;
}

typedef struct {
  GstTypeFindFactory* factory;
  guint checked;
  guint claimed;
} Sweep;

static void check_unclaimed(Sweep* s, const char* path) {
  const int probability = probability_of(s->factory, path);
  if (probability < 0) return;
  ++s->checked;
  if (probability > 0) {
    ++s->claimed;
    printf("claimed with probability %d: %s\n", probability, path);
  }
}

/* Every STRIDE-th regular file below dir, up to *left of them. */
static void walk(Sweep* s, const char* dir, guint* seen, guint* left) {
  GDir* d = g_dir_open(dir, 0, NULL);
  if (d == NULL) return;
  const char* name;
  while (*left > 0 && (name = g_dir_read_name(d)) != NULL) {
    char* path = g_build_filename(dir, name, NULL);
    if (g_file_test(path, G_FILE_TEST_IS_SYMLINK)) {
      /* Links lead to files counted elsewhere, or out of the tree. */
    } else if (g_file_test(path, G_FILE_TEST_IS_DIR)) {
      walk(s, path, seen, left);
    } else if (g_file_test(path, G_FILE_TEST_IS_REGULAR) && ++*seen % STRIDE == 0) {
      check_unclaimed(s, path);
      --*left;
    }
    g_free(path);
  }
  g_dir_close(d);
}

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  GstTypeFindFactory* factory = varq_factory();
  if (factory == NULL) {
    fprintf(stderr, "no type finder for audio/x-varq\n");
    return 2;
  }
  Sweep s = {factory, 0, 0};
  int failures = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const char* path = argv[i + 1];
    if (strcmp(argv[i], "--none") == 0) {
      if (g_file_test(path, G_FILE_TEST_IS_DIR)) {
        guint seen = 0, left = FILES_PER_FOLDER;
        walk(&s, path, &seen, &left);
      } else {
        check_unclaimed(&s, path);
      }
    } else if (strcmp(argv[i], "--claimed") == 0) {
      const int probability = probability_of(factory, path);
      if (probability <= 0) {
        printf("not claimed: %s\n", path);
        ++failures;
      }
    } else {
      fprintf(stderr, "usage: typefind_check [--none PATH]... [--claimed FILE]...\n");
      return 2;
    }
  }
  printf("%u files that are not Varq streams checked, %u claimed\n", s.checked, s.claimed);
  gst_object_unref(factory);
  return failures + s.claimed > 0 ? 1 : 0;
}
