/* Runs a pipeline description to its end and prints its warnings and errors, as gst-launch-1.0
 * does, but leaves at the first error: gst-launch now and then waits for ever after an error
 * during preroll (seen with typefind refusing random bytes and with varqdec refusing them), which
 * a test would take for a hang of the decoder.
 *
 *   run_pipeline SECONDS DESCRIPTION
 *
 * Exits 0 at the end of the stream, 1 after an error, 2 on a bad description and 3 when the
 * pipeline neither ends nor fails within SECONDS. */
#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>

static void print_message(const char* kind, GstMessage* msg) {
  GError* err = NULL;
  gchar* debug = NULL;
  if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR)
    gst_message_parse_error(msg, &err, &debug);
  else
    gst_message_parse_warning(msg, &err, &debug);
  printf("%s: from element %s: %s\n%s\n", kind, GST_OBJECT_NAME(GST_MESSAGE_SRC(msg)),
         err ? err->message : "", debug ? debug : "");
  g_clear_error(&err);
  g_free(debug);
}

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc != 3) {
    fprintf(stderr, "usage: run_pipeline SECONDS DESCRIPTION\n");
    return 2;
  }
  const GstClockTime limit = (GstClockTime)atoi(argv[1]) * GST_SECOND;
  GError* err = NULL;
  GstElement* pipeline = gst_parse_launch(argv[2], &err);
  if (!pipeline || err) {
    fprintf(stderr, "bad description: %s\n", err ? err->message : "");
    return 2;
  }
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  const GstClockTime start = gst_util_get_timestamp();
  int status = 3;
  while (status == 3) {
    const GstClockTime spent = gst_util_get_timestamp() - start;
    if (spent >= limit) break;
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, limit - spent, GST_MESSAGE_ERROR | GST_MESSAGE_WARNING | GST_MESSAGE_EOS);
    if (!msg) break;
    switch (GST_MESSAGE_TYPE(msg)) {
      case GST_MESSAGE_EOS:
        status = 0;
        break;
      case GST_MESSAGE_ERROR:
        print_message("ERROR", msg);
        status = 1;
        break;
      default:
        print_message("WARNING", msg);
        break;
    }
    gst_message_unref(msg);
  }
  if (status == 3) printf("TIMEOUT: the pipeline did not end within %s s\n", argv[1]);
  fflush(stdout);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  return status;
}
