/* Counts the bytes that reach varqdec's sink pad until the pipeline has prerolled.
 *
 *   preroll_bytes pull|push FILE
 *
 * pull: filesrc ! varqdec, the decoder pulling what it wants; push: fdsrc on the file (no
 * seeking, so the decoder runs in push mode) ! varqdec. A FILE that is an http:// URL is read by
 * souphttpsrc (push mode) in either case. Prints the count and exits 0, or 1 when
 * the pipeline does not preroll. */
#include <fcntl.h>
#include <gst/gst.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static GstPadProbeReturn count(GstPad* pad, GstPadProbeInfo* info, gpointer total) {
  (void)pad;
  GstBuffer* buf = gst_pad_probe_info_get_buffer(info);
  if (buf != NULL) *(guint64*)total += gst_buffer_get_size(buf);
  return GST_PAD_PROBE_OK;
}

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc != 3 || (strcmp(argv[1], "pull") != 0 && strcmp(argv[1], "push") != 0)) {
    fprintf(stderr, "usage: preroll_bytes pull|push FILE\n");
    return 2;
  }
  const gboolean pull = strcmp(argv[1], "pull") == 0;
  int fd = -1;
  gchar* description = NULL;
  if (g_str_has_prefix(argv[2], "http://")) {
    /* Push mode from a web server, which may seek by byte ranges. */
    description =
        g_strdup_printf("souphttpsrc location=\"%s\" ! varqdec name=d ! fakesink", argv[2]);
  } else if (pull) {
    description = g_strdup_printf("filesrc location=\"%s\" ! varqdec name=d ! fakesink", argv[2]);
  } else {
    fd = open(argv[2], O_RDONLY);
    /* A pipe keeps fdsrc from seeking, as a network stream would. */
    int p[2];
    if (fd < 0 || pipe(p) != 0) return 2;
    if (fork() == 0) {
      close(p[0]);
      char chunk[4096];
      ssize_t n;
      while ((n = read(fd, chunk, sizeof chunk)) > 0)
        if (write(p[1], chunk, (size_t)n) != n) break;
      _exit(0);
    }
    close(p[1]);
    description = g_strdup_printf("fdsrc fd=%d blocksize=4096 ! varqdec name=d ! fakesink", p[0]);
  }
  GstElement* pipeline = gst_parse_launch(description, NULL);
  g_free(description);
  if (pipeline == NULL || !GST_IS_BIN(pipeline)) return 2;
  GstElement* dec = gst_bin_get_by_name(GST_BIN(pipeline), "d");
  if (dec == NULL) return 2;
  GstPad* sink = gst_element_get_static_pad(dec, "sink");
  guint64 total = 0;
  gst_pad_add_probe(sink,
                    GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_PUSH | GST_PAD_PROBE_TYPE_PULL,
                    count, &total, NULL);
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  const GstStateChangeReturn ret = gst_element_get_state(pipeline, NULL, NULL, 30 * GST_SECOND);
  const guint64 at_preroll = total;
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(dec);
  gst_object_unref(pipeline);
  if (ret != GST_STATE_CHANGE_SUCCESS) {
    fprintf(stderr, "the pipeline did not preroll\n");
    return 1;
  }
  printf("%" G_GUINT64_FORMAT "\n", at_preroll);
  return 0;
}
