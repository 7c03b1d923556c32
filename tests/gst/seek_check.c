/* Drives varqdec through the GStreamer API: seeks to many positions and compares the first
 * samples after each (the new preroll buffer) with the full decode, checks the duration and the
 * replay-gain tags, checks the float output against the 16-bit one, and decodes a stretch
 * backwards. A STREAM that is an http:// URL is read by souphttpsrc, in push mode.
 *
 *   seek_check STREAM REFERENCE TRACK_GAIN TRACK_PEAK ALBUM_GAIN ALBUM_PEAK
 *
 * REFERENCE holds the full decode as raw 16-bit stereo; gains are in hundredths of a decibel and
 * peaks on the 16-bit scale, as the stream header stores them ("-" where no tag is expected).
 * Prints what differs and exits 1 then. */
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define RATE_FALLBACK 44100
#define COMPARE_FRAMES 8192

static int failures = 0;
static int stream_rate = RATE_FALLBACK; /* from the first prerolled caps */

#define CHECK(cond, ...)                       \
  do {                                         \
    if (!(cond)) {                             \
      fprintf(stderr, "FAILED: " __VA_ARGS__); \
      fputc('\n', stderr);                     \
      ++failures;                              \
    }                                          \
  } while (0)

typedef struct {
  gint16* samples; /* interleaved stereo */
  guint64 frames;
} Reference;

static Reference load_reference(const char* path) {
  Reference ref = {NULL, 0};
  gchar* data = NULL;
  gsize size = 0;
  if (!g_file_get_contents(path, &data, &size, NULL)) return ref;
  ref.samples = (gint16*)data;
  ref.frames = size / 4;
  return ref;
}

typedef struct {
  GstElement* pipeline;
  GstElement* sink;
  int rate;
  GstElement* dec; /* varqdec itself, or NULL behind decodebin */
} Player;

static void on_pad_added(GstElement* decoder, GstPad* pad, gpointer next) {
  (void)decoder;
  GstPad* sinkpad = gst_element_get_static_pad(GST_ELEMENT(next), "sink");
  if (!gst_pad_is_linked(sinkpad)) gst_pad_link(pad, sinkpad);
  gst_object_unref(sinkpad);
}

/* filesrc ! decodebin ! audioconvert ! FORMAT ! appsink, or filesrc ! varqdec ! FORMAT ! appsink
 * (so that the decoder itself must give FORMAT). */
static Player make_player(const char* path, const char* format, gboolean direct) {
  Player p = {gst_pipeline_new(NULL), NULL, RATE_FALLBACK, NULL};
  /* Over HTTP the decoder runs in push mode and seeks by asking for bytes. */
  const gboolean http = g_str_has_prefix(path, "http://");
  GstElement* src = gst_element_factory_make(http ? "souphttpsrc" : "filesrc", NULL);
  /* SEEK_CHECK_DECODEBIN names another bin to try, such as decodebin3 (push mode). */
  const char* bin =
      g_getenv("SEEK_CHECK_DECODEBIN") ? g_getenv("SEEK_CHECK_DECODEBIN") : "decodebin";
  GstElement* dec = gst_element_factory_make(direct ? "varqdec" : bin, NULL);
  GstElement* convert = gst_element_factory_make("audioconvert", NULL);
  GstElement* filter = gst_element_factory_make("capsfilter", NULL);
  p.sink = gst_element_factory_make("appsink", NULL);
  if (!src || !dec || !convert || !filter || !p.sink) {
    fprintf(stderr, "missing elements\n");
    exit(2);
  }
  g_object_set(src, "location", path, NULL);
  GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, format, NULL);
  g_object_set(filter, "caps", caps, NULL);
  gst_caps_unref(caps);
  g_object_set(p.sink, "sync", FALSE, NULL);
  gst_bin_add_many(GST_BIN(p.pipeline), src, dec, filter, p.sink, NULL);
  gst_element_link(src, dec);
  /* decodebin adds its source pad once it knows the stream; varqdec has its own always. */
  if (direct) {
    p.dec = dec;
    gst_object_unref(gst_object_ref_sink(convert));
    gst_element_link(dec, filter);
  } else {
    gst_bin_add(GST_BIN(p.pipeline), convert);
    gst_element_link(convert, filter);
    g_signal_connect(dec, "pad-added", G_CALLBACK(on_pad_added), convert);
  }
  gst_element_link(filter, p.sink);
  return p;
}

/* Waits for the end of a state change, collecting tags on the way. */
static gboolean wait_async_done(Player* p, GstTagList** tags) {
  GstBus* bus = gst_element_get_bus(p->pipeline);
  gboolean ok = FALSE;
  for (;;) {
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, 20 * GST_SECOND, GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR | GST_MESSAGE_TAG);
    if (msg == NULL) break;
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_TAG && tags != NULL) {
      GstTagList* t = NULL;
      gst_message_parse_tag(msg, &t);
      gst_tag_list_insert(*tags, t, GST_TAG_MERGE_APPEND);
      gst_tag_list_unref(t);
    } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
      GError* err = NULL;
      gst_message_parse_error(msg, &err, NULL);
      fprintf(stderr, "error: %s\n", err->message);
      g_error_free(err);
      gst_message_unref(msg);
      break;
    } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ASYNC_DONE) {
      ok = TRUE;
      gst_message_unref(msg);
      break;
    }
    gst_message_unref(msg);
  }
  gst_object_unref(bus);
  return ok;
}

/* The sink's preroll buffer as stereo frames on the 16-bit scale; returns how many, and its PTS. */
static guint64 pull_preroll(Player* p, gboolean is_float, float* out, guint64 frames,
                            GstClockTime* pts, guint64* offset) {
  *pts = GST_CLOCK_TIME_NONE;
  *offset = GST_BUFFER_OFFSET_NONE;
  GstSample* sample = gst_app_sink_try_pull_preroll(GST_APP_SINK(p->sink), 20 * GST_SECOND);
  if (sample == NULL) return 0;
  GstBuffer* buf = gst_sample_get_buffer(sample);
  *pts = GST_BUFFER_PTS(buf);
  *offset = GST_BUFFER_OFFSET(buf);
  GstMapInfo map;
  gst_buffer_map(buf, &map, GST_MAP_READ);
  const guint64 n = MIN(map.size / (is_float ? 8 : 4), frames);
  for (guint64 i = 0; i < 2 * n; ++i)
    out[i] = is_float ? ((const float*)map.data)[i] * 32768.0f : ((const gint16*)map.data)[i];
  gst_buffer_unmap(buf, &map);
  gst_sample_unref(sample);
  return n;
}

static GstClockTime time_of(guint64 sample, int rate) {
  return gst_util_uint64_scale_int(sample, GST_SECOND, rate);
}

/* The earliest time that GStreamer's convention (rounding down) takes to the sample. */
static GstClockTime seek_time_of(guint64 sample, int rate) {
  return gst_util_uint64_scale_int_ceil(sample, GST_SECOND, rate);
}

/* The decoder's own answers after a seek to sample at: the position of what it pushed, and
 * conversions between samples and times by GStreamer's rounding. */
static void check_queries(Player* p, guint64 at) {
  gint64 position = -1, sample = -1, t = -1;
  CHECK(gst_element_query_position(p->dec, GST_FORMAT_TIME, &position) &&
            position == (gint64)time_of(at, p->rate),
        "position %" GST_TIME_FORMAT " after a seek to sample %" G_GUINT64_FORMAT,
        GST_TIME_ARGS(position), at);
  CHECK(gst_element_query_convert(p->dec, GST_FORMAT_TIME, (gint64)seek_time_of(at, p->rate),
                                  GST_FORMAT_DEFAULT, &sample) &&
            sample == (gint64)at,
        "time of sample %" G_GUINT64_FORMAT " converts to sample %" G_GINT64_FORMAT, at, sample);
  CHECK(gst_element_query_convert(p->dec, GST_FORMAT_DEFAULT, (gint64)at, GST_FORMAT_TIME, &t) &&
            t == (gint64)time_of(at, p->rate),
        "sample %" G_GUINT64_FORMAT " converts to %" GST_TIME_FORMAT, at, GST_TIME_ARGS(t));
  gint64 bytes = -1;
  CHECK(gst_element_query_convert(p->dec, GST_FORMAT_TIME, GST_SECOND, GST_FORMAT_BYTES, &bytes) &&
            bytes > 0,
        "no byte conversion");
}

/* After a seek to each position the output starts with the reference from there on. */
static void check_seeks(Player* p, const Reference* ref, gboolean is_float) {
  const guint64 n = ref->frames;
  const guint64 positions[] = {0,        1,     480,       481,      1151,  1152,         1153,
                               2 * 1152, n / 3, n / 2 + 7, n - 1500, n - 1, 5 * 1152 + 1, 3,
                               n / 5,    n - 2, 11520};
  float* got = g_new(float, 2 * COMPARE_FRAMES);
  for (size_t k = 0; k < G_N_ELEMENTS(positions); ++k) {
    const guint64 at = positions[k];
    if (at >= n) continue;
    /* Every third seek names the sample instead of its time. */
    const gboolean by_sample = k % 3 == 2;
    const gboolean sent =
        gst_element_seek_simple(p->pipeline, by_sample ? GST_FORMAT_DEFAULT : GST_FORMAT_TIME,
                                GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE,
                                by_sample ? (gint64)at : (gint64)seek_time_of(at, p->rate));
    CHECK(sent, "seek to sample %" G_GUINT64_FORMAT " refused", at);
    if (!sent) continue;
    /* The flushing seek prerolls anew: the new preroll buffer starts at the position. */
    gst_element_get_state(p->pipeline, NULL, NULL, 20 * GST_SECOND);
    GstClockTime pts;
    guint64 offset;
    const guint64 have = pull_preroll(p, is_float, got, COMPARE_FRAMES, &pts, &offset);
    CHECK(have > 0 && have <= n - at,
          "after a seek to %" G_GUINT64_FORMAT ": %" G_GUINT64_FORMAT " frames", at, have);
    CHECK(offset == at && pts >= time_of(at, p->rate) && pts <= seek_time_of(at, p->rate),
          "seek to %" G_GUINT64_FORMAT ": first sample %" G_GUINT64_FORMAT " at %" GST_TIME_FORMAT,
          at, offset, GST_TIME_ARGS(pts));
    if (p->dec != NULL) check_queries(p, at);
    for (guint64 i = 0; i < 2 * have; ++i) {
      const float expected = ref->samples[2 * at + i];
      /* Float output is before the 16-bit rounding and clipping. */
      const gboolean same = is_float ? fabsf(got[i] - expected) <= 1.0f ||
                                           (fabsf(expected) >= 32767 && fabsf(got[i]) >= 32767)
                                     : got[i] == expected;
      if (!same) {
        CHECK(same, "seek to %" G_GUINT64_FORMAT ": sample %" G_GUINT64_FORMAT " is %g, not %g", at,
              at + i / 2, got[i], expected);
        break;
      }
    }
  }
  g_free(got);
}

/* Backwards over [from, to): buffers come in falling order, each forwards inside, and together
 * they are the full decode's samples. */
static void check_reverse(Player* p, const Reference* ref, guint64 from, guint64 to) {
  const gboolean sent = gst_element_seek(p->pipeline, -1.0, GST_FORMAT_TIME,
                                         GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE,
                                         GST_SEEK_TYPE_SET, (gint64)seek_time_of(from, p->rate),
                                         GST_SEEK_TYPE_SET, (gint64)time_of(to, p->rate));
  CHECK(sent, "reverse seek refused");
  if (!sent) return;
  gst_element_set_state(p->pipeline, GST_STATE_PLAYING);
  guint64 next_end = to;
  int buffers = 0;
  GstSample* sample;
  while ((sample = gst_app_sink_try_pull_sample(GST_APP_SINK(p->sink), 20 * GST_SECOND)) != NULL) {
    GstBuffer* buf = gst_sample_get_buffer(sample);
    GstMapInfo map;
    gst_buffer_map(buf, &map, GST_MAP_READ);
    const guint64 n = map.size / 4, start = GST_BUFFER_OFFSET(buf);
    CHECK(GST_BUFFER_OFFSET_END(buf) == next_end && start + n == next_end && start >= from,
          "reverse buffer %d: samples %" G_GUINT64_FORMAT "+%" G_GUINT64_FORMAT
          ", expected to end at %" G_GUINT64_FORMAT,
          buffers, start, n, next_end);
    const gint16* got = (const gint16*)map.data;
    for (guint64 i = 0; i < 2 * n && start + n <= ref->frames; ++i)
      if (got[i] != ref->samples[2 * start + i]) {
        CHECK(FALSE, "reverse: sample %" G_GUINT64_FORMAT " is %d, not %d", start + i / 2, got[i],
              ref->samples[2 * start + i]);
        break;
      }
    next_end = start;
    ++buffers;
    gst_buffer_unmap(buf, &map);
    gst_sample_unref(sample);
  }
  CHECK(buffers > 1 && next_end == from,
        "reverse: %d buffers, down to %" G_GUINT64_FORMAT " instead of %" G_GUINT64_FORMAT, buffers,
        next_end, from);
  gst_element_set_state(p->pipeline, GST_STATE_PAUSED);
}

static void check_gain_tag(const GstTagList* tags, const char* gain_tag, const char* peak_tag,
                           const char* gain_arg, const char* peak_arg) {
  gdouble gain = 0, peak = 0;
  const gboolean have_gain = gst_tag_list_get_double(tags, gain_tag, &gain);
  const gboolean have_peak = gst_tag_list_get_double(tags, peak_tag, &peak);
  if (strcmp(gain_arg, "-") == 0) {
    CHECK(!have_gain && !have_peak, "unexpected %s or %s", gain_tag, peak_tag);
    return;
  }
  const double want_gain = atof(gain_arg) / 100.0;
  const double want_peak = atof(peak_arg) / 32767.0;
  CHECK(have_gain && fabs(gain - want_gain) < 1e-9, "%s is %g, expected %g dB", gain_tag, gain,
        want_gain);
  CHECK(have_peak && fabs(peak - want_peak) < 1e-9, "%s is %g, expected %g", peak_tag, peak,
        want_peak);
}

static void run_player(const char* path, const Reference* ref, const char* format, gboolean direct,
                       char** gains) {
  Player p = make_player(path, format, direct);
  GstTagList* tags = gst_tag_list_new_empty();
  gst_element_set_state(p.pipeline, GST_STATE_PAUSED);
  if (!wait_async_done(&p, &tags)) {
    CHECK(FALSE, "%s pipeline did not preroll", format);
  } else {
    GstSample* preroll = gst_app_sink_pull_preroll(GST_APP_SINK(p.sink));
    GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(preroll), 0);
    gst_structure_get_int(s, "rate", &p.rate);
    stream_rate = p.rate;
    gst_sample_unref(preroll);
    gint64 duration = -1;
    CHECK(gst_element_query_duration(p.pipeline, GST_FORMAT_TIME, &duration) &&
              duration == (gint64)time_of(ref->frames, p.rate),
          "duration %" GST_TIME_FORMAT ", expected %" GST_TIME_FORMAT, GST_TIME_ARGS(duration),
          GST_TIME_ARGS(time_of(ref->frames, p.rate)));
    check_seeks(&p, ref, strcmp(format, "F32LE") == 0);
    if (direct && strcmp(format, "S16LE") == 0 && !g_str_has_prefix(path, "http://"))
      check_reverse(&p, ref, ref->frames / 4 + 5, ref->frames / 2 + 77);
    if (gains != NULL) {
      check_gain_tag(tags, GST_TAG_TRACK_GAIN, GST_TAG_TRACK_PEAK, gains[0], gains[1]);
      check_gain_tag(tags, GST_TAG_ALBUM_GAIN, GST_TAG_ALBUM_PEAK, gains[2], gains[3]);
    }
  }
  gst_tag_list_unref(tags);
  gst_element_set_state(p.pipeline, GST_STATE_NULL);
  gst_object_unref(p.pipeline);
}

/* Seeks while the pipeline plays in real time: each lands where asked, and the stream still
 * ends with EOS after a seek close to its end. */
static void check_seeks_while_playing(const char* path, const Reference* ref) {
  gchar* uri = gst_filename_to_uri(path, NULL);
  GstElement* play = gst_element_factory_make("playbin", NULL);
  GstElement* sink = gst_element_factory_make("fakesink", NULL);
  if (play == NULL || sink == NULL || uri == NULL) {
    CHECK(FALSE, "no playbin");
    return;
  }
  g_object_set(sink, "sync", TRUE, NULL);
  g_object_set(play, "uri", uri, "audio-sink", sink, NULL);
  g_free(uri);
  gst_element_set_state(play, GST_STATE_PLAYING);
  CHECK(gst_element_get_state(play, NULL, NULL, 20 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS,
        "playbin does not play");
  const GstClockTime length = time_of(ref->frames, stream_rate);
  for (int i = 0; i < 6; ++i) {
    g_usleep(40000);
    const gint64 to = (gint64)(length / 7 * (guint64)((i * 5) % 7));
    CHECK(gst_element_seek_simple(play, GST_FORMAT_TIME,
                                  GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, to),
          "seek while playing refused");
    CHECK(gst_element_get_state(play, NULL, NULL, 20 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS,
          "no preroll after a seek while playing");
    gint64 at = -1;
    CHECK(gst_element_query_position(play, GST_FORMAT_TIME, &at) && at >= to - GST_MSECOND,
          "position %" GST_TIME_FORMAT " after a seek to %" GST_TIME_FORMAT, GST_TIME_ARGS(at),
          GST_TIME_ARGS(to));
  }
  gst_element_seek_simple(play, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH,
                          (gint64)(length - MIN(length, 200 * GST_MSECOND)));
  GstBus* bus = gst_element_get_bus(play);
  GstMessage* msg =
      gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND, GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
  CHECK(msg != NULL && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS, "no EOS after the last seek");
  if (msg != NULL) gst_message_unref(msg);
  gst_object_unref(bus);
  gst_element_set_state(play, GST_STATE_NULL);
  gst_object_unref(play);
}

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc != 7) {
    fprintf(stderr, "usage: %s STREAM REFERENCE TRACK_GAIN TRACK_PEAK ALBUM_GAIN ALBUM_PEAK\n",
            argv[0]);
    return 2;
  }
  Reference ref = load_reference(argv[2]);
  if (ref.frames == 0) {
    fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  if (g_str_has_prefix(argv[1], "http://")) {
    run_player(argv[1], &ref, "S16LE", TRUE, NULL);
  } else {
    run_player(argv[1], &ref, "S16LE", FALSE, argv + 3);
    run_player(argv[1], &ref, "F32LE", TRUE, NULL);
    run_player(argv[1], &ref, "S16LE", TRUE, NULL);
    check_seeks_while_playing(argv[1], &ref);
  }
  g_free(ref.samples);
  gst_deinit();
  if (failures == 0) printf("all checks passed\n");
  return failures == 0 ? 0 : 1;
}
