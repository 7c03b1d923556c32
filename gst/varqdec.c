/* varqdec: one streaming task runs the library's decoder. In pull mode (a seekable source) the
 * task lives on the sink pad and the library reads through gst_pad_pull_range; in push mode the
 * task lives on the source pad and reads what the chain function queues in an adapter, waiting
 * for more when the queue runs dry. */
#include <gst/audio/audio.h>

#include "varq_tags.h"
#include "varqdec_private.h"

GST_DEBUG_CATEGORY_STATIC(varq_dec_debug);
#define GST_CAT_DEFAULT varq_dec_debug

/* Sample frames per output buffer: about 50 ms. */
#define CHUNK_FRAMES 2304
/* Damaged frames in a row, with no sample between them, after which decoding gives up. */
#define MAX_ERRORS_IN_ROW 4096

G_DEFINE_TYPE(GstVarqDec, gst_varq_dec, GST_TYPE_ELEMENT)

#define SRC_CAPS                                                                     \
  "audio/x-raw, format = (string) { S16LE, F32LE }, layout = (string) interleaved, " \
  "rate = (int) { 32000, 37800, 44100, 48000 }, channels = (int) 2"

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-varq"));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS(SRC_CAPS));

static void decode_loop(gpointer data);

/* ---- sample and time ---------------------------------------------------------------------- */

static GstClockTime time_of(const GstVarqDec* self, guint64 sample) {
  return gst_util_uint64_scale_int(sample, GST_SECOND, (gint)self->info.sample_rate);
}

/* The first sample at or after t, so that time_of(sample_at(time_of(s))) == s. */
static guint64 sample_at(const GstVarqDec* self, GstClockTime t) {
  return gst_util_uint64_scale_int_ceil(t, (gint)self->info.sample_rate, GST_SECOND);
}

/* ---- stream set-up ------------------------------------------------------------------------ */

static void close_stream(GstVarqDec* self) {
  GST_OBJECT_LOCK(self);
  self->have_info = FALSE;
  self->position = 0;
  GST_OBJECT_UNLOCK(self);
  varq_close(self->dec);
  self->dec = NULL;
  self->negotiated = FALSE;
  self->offset = 0;
  self->io_flow = GST_FLOW_OK;
  self->seqnum = 0;
  self->errors_in_row = 0;
}

static void push_stream_start(GstVarqDec* self) {
  gchar* id = gst_pad_create_stream_id(self->srcpad, GST_ELEMENT(self), NULL);
  GstEvent* event = gst_event_new_stream_start(id);
  g_free(id);
  /* Keep upstream's group so that players see one track switch, not two. */
  guint group = 0;
  GstEvent* up = gst_pad_get_sticky_event(self->sinkpad, GST_EVENT_STREAM_START, 0);
  if (up == NULL || !gst_event_parse_group_id(up, &group)) group = gst_util_group_id_next();
  if (up != NULL) gst_event_unref(up);
  gst_event_set_group_id(event, group);
  gst_pad_push_event(self->srcpad, event);
}

static GstFlowReturn open_stream(GstVarqDec* self) {
  if (self->dec != NULL) return GST_FLOW_OK;
  const varq_io pull_io = varq_dec_pull_io();
  const varq_io push_io = varq_dec_push_io();
  int error = 0;
  self->io_flow = GST_FLOW_OK;
  varq_decoder* dec = varq_open_io(self->pull ? &pull_io : &push_io, self, &error);
  if (dec == NULL) {
    if (self->io_flow != GST_FLOW_OK) return self->io_flow;
    if (error == VARQ_ENOTSTREAM || error == VARQ_EVERSION)
      GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE, ("The input is not a Varq stream."),
                        ("%s", varq_strerror(error)));
    else
      GST_ELEMENT_ERROR(self, STREAM, DECODE, ("The Varq stream could not be opened."),
                        ("%s", varq_strerror(error)));
    return GST_FLOW_ERROR;
  }
  varq_info info;
  if (varq_get_info(dec, &info) != 0 || info.sample_rate == 0 || info.channels != 2) {
    varq_close(dec);
    GST_ELEMENT_ERROR(self, STREAM, DECODE, ("The Varq stream has an unusable header."), (NULL));
    return GST_FLOW_ERROR;
  }
  self->dec = dec;
  GST_OBJECT_LOCK(self);
  self->info = info;
  self->have_info = TRUE;
  self->position = 0;
  GST_OBJECT_UNLOCK(self);
  gst_segment_init(&self->segment, GST_FORMAT_TIME);
  self->segment.duration = time_of(self, info.total_samples);
  self->stop_sample = info.total_samples;
  self->need_segment = TRUE;
  self->need_tags = TRUE;
  self->discont = TRUE;
  self->negotiated = FALSE;
  GST_INFO_OBJECT(self, "stream version %u, %u Hz, %" G_GUINT64_FORMAT " samples",
                  info.stream_version, info.sample_rate, info.total_samples);
  self->need_stream_start = TRUE;
  return GST_FLOW_OK;
}

/* S16LE unless downstream can only take F32LE. */
static GstFlowReturn negotiate(GstVarqDec* self) {
  static const GstAudioFormat formats[] = {GST_AUDIO_FORMAT_S16LE, GST_AUDIO_FORMAT_F32LE};
  GstCaps* peer = gst_pad_peer_query_caps(self->srcpad, NULL);
  GstCaps* chosen = NULL;
  for (size_t i = 0; i < G_N_ELEMENTS(formats) && chosen == NULL; ++i) {
    GstAudioInfo ai;
    gst_audio_info_set_format(&ai, formats[i], (gint)self->info.sample_rate, 2, NULL);
    GstCaps* caps = gst_audio_info_to_caps(&ai);
    if (peer == NULL || gst_caps_can_intersect(caps, peer)) {
      chosen = caps;
      self->use_float = formats[i] == GST_AUDIO_FORMAT_F32LE;
    } else {
      gst_caps_unref(caps);
    }
  }
  if (peer != NULL) gst_caps_unref(peer);
  if (chosen == NULL) return GST_FLOW_NOT_NEGOTIATED;
  GST_DEBUG_OBJECT(self, "output caps %" GST_PTR_FORMAT, chosen);
  const gboolean ok = gst_pad_set_caps(self->srcpad, chosen);
  gst_caps_unref(chosen);
  if (!ok) return gst_pad_is_linked(self->srcpad) ? GST_FLOW_NOT_NEGOTIATED : GST_FLOW_NOT_LINKED;
  self->negotiated = TRUE;
  return GST_FLOW_OK;
}

static void push_pending_events(GstVarqDec* self) {
  if (self->need_segment) {
    GstEvent* event = gst_event_new_segment(&self->segment);
    if (self->seqnum != 0) gst_event_set_seqnum(event, self->seqnum);
    gst_pad_push_event(self->srcpad, event);
    self->need_segment = FALSE;
  }
  if (self->need_tags) {
    /* Text tags need a seekable input: they sit at the end of the file. */
    gst_pad_push_event(self->srcpad, gst_event_new_tag(varq_tags_from_header(&self->info)));
    GstTagList* file_tags = varq_tags_from_file(self->dec);
    if (gst_tag_list_is_empty(file_tags))
      gst_tag_list_unref(file_tags);
    else
      gst_pad_push_event(self->srcpad, gst_event_new_tag(file_tags));
    self->need_tags = FALSE;
  }
}

/* ---- decoding ----------------------------------------------------------------------------- */

static GstFlowReturn damaged(GstVarqDec* self, long error, guint64 at) {
  if (self->io_flow != GST_FLOW_OK) return self->io_flow;
  self->discont = TRUE;
  if (++self->errors_in_row > MAX_ERRORS_IN_ROW) {
    GST_ELEMENT_ERROR(self, STREAM, DECODE, ("The Varq stream is damaged beyond repair."),
                      ("%u damaged frames in a row", MAX_ERRORS_IN_ROW));
    return GST_FLOW_ERROR;
  }
  if (error == VARQ_ETRUNCATED)
    GST_ELEMENT_WARNING(self, STREAM, DECODE,
                        ("The Varq stream ends inside a frame: the file is cut short."),
                        ("near sample %" G_GUINT64_FORMAT, at));
  else if (self->errors_in_row == 1)
    GST_ELEMENT_WARNING(self, STREAM, DECODE,
                        ("Damaged data in the Varq stream; decoding goes on with the next frames."),
                        ("%s near sample %" G_GUINT64_FORMAT, varq_strerror((int)error), at));
  return GST_FLOW_OK;
}

static GstFlowReturn decode_chunk(GstVarqDec* self) {
  const guint64 start = varq_tell(self->dec);
  if (start >= self->stop_sample) return GST_FLOW_EOS;
  const long want = (long)MIN((guint64)CHUNK_FRAMES, self->stop_sample - start);
  const gsize frame_bytes = self->use_float ? 2 * sizeof(float) : 2 * sizeof(int16_t);
  GstBuffer* buf = gst_buffer_new_allocate(NULL, (gsize)want * frame_bytes, NULL);
  GstMapInfo map;
  if (!gst_buffer_map(buf, &map, GST_MAP_WRITE)) {
    gst_buffer_unref(buf);
    return GST_FLOW_ERROR;
  }
  const long got = self->use_float ? varq_read_float(self->dec, (float*)map.data, want)
                                   : varq_read_s16(self->dec, (int16_t*)map.data, want);
  gst_buffer_unmap(buf, &map);
  if (got <= 0) {
    gst_buffer_unref(buf);
    if (got < 0) return damaged(self, got, start);
    return self->io_flow != GST_FLOW_OK ? self->io_flow : GST_FLOW_EOS;
  }
  self->errors_in_row = 0;
  gst_buffer_set_size(buf, (gsize)got * frame_bytes);
  const GstClockTime pts = time_of(self, start);
  const GstClockTime end = time_of(self, start + (guint64)got);
  GST_BUFFER_PTS(buf) = pts;
  GST_BUFFER_DURATION(buf) = end - pts;
  GST_BUFFER_OFFSET(buf) = start;
  GST_BUFFER_OFFSET_END(buf) = start + (guint64)got;
  if (self->discont) {
    GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
    self->discont = FALSE;
  }
  self->segment.position = end;
  GST_OBJECT_LOCK(self);
  self->position = start + (guint64)got;
  GST_OBJECT_UNLOCK(self);
  return gst_pad_push(self->srcpad, buf);
}

static void push_end(GstVarqDec* self) {
  if (self->segment.flags & GST_SEGMENT_FLAG_SEGMENT) {
    const gint64 stop = GST_CLOCK_TIME_IS_VALID(self->segment.stop)
                            ? (gint64)self->segment.stop
                            : (gint64)self->segment.duration;
    GstMessage* msg = gst_message_new_segment_done(GST_OBJECT(self), GST_FORMAT_TIME, stop);
    GstEvent* event = gst_event_new_segment_done(GST_FORMAT_TIME, stop);
    if (self->seqnum != 0) {
      gst_message_set_seqnum(msg, self->seqnum);
      gst_event_set_seqnum(event, self->seqnum);
    }
    gst_element_post_message(GST_ELEMENT(self), msg);
    gst_pad_push_event(self->srcpad, event);
    return;
  }
  GstEvent* eos = gst_event_new_eos();
  if (self->seqnum != 0) gst_event_set_seqnum(eos, self->seqnum);
  gst_pad_push_event(self->srcpad, eos);
}

static void pause_task(GstVarqDec* self, GstFlowReturn ret) {
  GST_DEBUG_OBJECT(self, "pausing: %s", gst_flow_get_name(ret));
  gst_pad_pause_task(self->pull ? self->sinkpad : self->srcpad);
  if (!self->pull) {
    g_mutex_lock(&self->lock);
    self->push_flow = ret;
    g_cond_broadcast(&self->cond);
    g_mutex_unlock(&self->lock);
  }
  if (ret == GST_FLOW_EOS) {
    push_end(self);
  } else if (ret == GST_FLOW_NOT_LINKED || ret < GST_FLOW_EOS) {
    if (ret != GST_FLOW_ERROR) GST_ELEMENT_FLOW_ERROR(self, ret);
    push_end(self);
  }
}

/* The source pad appears once the stream is known, with its caps: decodebin links a new pad
 * inside pad-added, before the first buffer, where an always pad could be pushed to before
 * decodebin has looked at it. */
static GstFlowReturn expose_src(GstVarqDec* self) {
  gst_pad_set_active(self->srcpad, TRUE);
  push_stream_start(self);
  self->need_stream_start = FALSE;
  const GstFlowReturn ret = negotiate(self);
  if (ret != GST_FLOW_OK) return ret;
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);
  gst_element_no_more_pads(GST_ELEMENT(self));
  self->src_added = TRUE;
  return GST_FLOW_OK;
}

static void decode_loop(gpointer data) {
  GstVarqDec* self = data;
  GstFlowReturn ret = open_stream(self);
  if (ret == GST_FLOW_OK && !self->src_added) ret = expose_src(self);
  if (ret == GST_FLOW_OK && self->need_stream_start) {
    push_stream_start(self);
    self->need_stream_start = FALSE;
  }
  /* Linking the new pad asks for a reconfiguration, so the real peer chooses the format. */
  if (ret == GST_FLOW_OK && (!self->negotiated || gst_pad_check_reconfigure(self->srcpad)))
    ret = negotiate(self);
  if (ret == GST_FLOW_OK) {
    push_pending_events(self);
    ret = decode_chunk(self);
  }
  if (ret != GST_FLOW_OK) pause_task(self, ret);
}

/* ---- seeking ------------------------------------------------------------------------------ */

static void push_flush(GstVarqDec* self, gboolean start, guint32 seqnum) {
  GstEvent* down = start ? gst_event_new_flush_start() : gst_event_new_flush_stop(TRUE);
  gst_event_set_seqnum(down, seqnum);
  GstEvent* up = gst_event_copy(down);
  gst_pad_push_event(self->srcpad, down);
  gst_pad_push_event(self->sinkpad, up);
}

static gboolean perform_seek(GstVarqDec* self, GstEvent* event) {
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gint64 start, stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  if ((format != GST_FORMAT_TIME && format != GST_FORMAT_DEFAULT) || rate <= 0.0) return FALSE;
  const guint32 seqnum = gst_event_get_seqnum(event);
  const gboolean flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
  if (flush)
    push_flush(self, TRUE, seqnum);
  else
    gst_pad_pause_task(self->sinkpad);
  GST_PAD_STREAM_LOCK(self->sinkpad);
  if (flush) push_flush(self, FALSE, seqnum);
  self->io_flow = GST_FLOW_OK;
  gboolean ok = open_stream(self) == GST_FLOW_OK;
  if (ok && format == GST_FORMAT_DEFAULT) {
    /* Sample numbers become the times of those samples. */
    if (start_type != GST_SEEK_TYPE_NONE && start >= 0)
      start = (gint64)time_of(self, (guint64)start);
    if (stop_type != GST_SEEK_TYPE_NONE && stop >= 0) stop = (gint64)time_of(self, (guint64)stop);
    format = GST_FORMAT_TIME;
  }
  if (ok) {
    GstSegment seg = self->segment;
    gboolean update = FALSE;
    ok = gst_segment_do_seek(&seg, rate, format, flags, start_type, (guint64)start, stop_type,
                             (guint64)stop, &update);
    const guint64 total = self->info.total_samples;
    const guint64 first = MIN(sample_at(self, seg.start), total);
    ok = ok && varq_seek(self->dec, first) == 0;
    if (ok) {
      GST_DEBUG_OBJECT(self, "seek to sample %" G_GUINT64_FORMAT, first);
      self->segment = seg;
      self->stop_sample =
          GST_CLOCK_TIME_IS_VALID(seg.stop) ? MIN(sample_at(self, seg.stop), total) : total;
      self->seqnum = seqnum;
      self->need_segment = TRUE;
      self->discont = TRUE;
      self->errors_in_row = 0;
      if (flags & GST_SEEK_FLAG_SEGMENT) {
        GstMessage* msg =
            gst_message_new_segment_start(GST_OBJECT(self), GST_FORMAT_TIME, (gint64)seg.start);
        gst_message_set_seqnum(msg, seqnum);
        gst_element_post_message(GST_ELEMENT(self), msg);
      }
    }
  }
  gst_pad_start_task(self->sinkpad, decode_loop, self, NULL);
  GST_PAD_STREAM_UNLOCK(self->sinkpad);
  return ok;
}

/* ---- pads --------------------------------------------------------------------------------- */

static gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  GstVarqDec* self = GST_VARQ_DEC(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    /* Without a seekable input upstream may still know how to seek. */
    if (!self->pull) return gst_pad_push_event(self->sinkpad, event);
    const gboolean ok = perform_seek(self, event);
    gst_event_unref(event);
    return ok;
  }
  return gst_pad_event_default(pad, parent, event);
}

static gboolean answer_position(GstVarqDec* self, GstQuery* query, gboolean duration) {
  GstFormat format;
  if (duration)
    gst_query_parse_duration(query, &format, NULL);
  else
    gst_query_parse_position(query, &format, NULL);
  if (format != GST_FORMAT_TIME && format != GST_FORMAT_DEFAULT) return FALSE;
  GST_OBJECT_LOCK(self);
  const gboolean have = self->have_info;
  const guint64 samples = duration ? self->info.total_samples : self->position;
  const gint64 value = format == GST_FORMAT_TIME ? (gint64)time_of(self, samples) : (gint64)samples;
  GST_OBJECT_UNLOCK(self);
  if (!have) return FALSE;
  if (duration)
    gst_query_set_duration(query, format, value);
  else
    gst_query_set_position(query, format, value);
  return TRUE;
}

static gboolean answer_caps(GstVarqDec* self, GstQuery* query) {
  GstCaps* filter = NULL;
  gst_query_parse_caps(query, &filter);
  GstCaps* caps = gst_pad_get_pad_template_caps(self->srcpad);
  GST_OBJECT_LOCK(self);
  if (self->have_info) {
    caps = gst_caps_make_writable(caps);
    gst_caps_set_simple(caps, "rate", G_TYPE_INT, (gint)self->info.sample_rate, NULL);
  }
  GST_OBJECT_UNLOCK(self);
  if (filter != NULL) {
    GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    caps = both;
  }
  gst_query_set_caps_result(query, caps);
  gst_caps_unref(caps);
  return TRUE;
}

static gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
  GstVarqDec* self = GST_VARQ_DEC(parent);
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_POSITION:
      return answer_position(self, query, FALSE);
    case GST_QUERY_DURATION:
      if (answer_position(self, query, TRUE)) return TRUE;
      break;
    case GST_QUERY_SEEKING: {
      GstFormat format;
      gst_query_parse_seeking(query, &format, NULL, NULL, NULL);
      if (format != GST_FORMAT_TIME) break;
      GST_OBJECT_LOCK(self);
      const gint64 end = self->have_info ? (gint64)time_of(self, self->info.total_samples) : -1;
      GST_OBJECT_UNLOCK(self);
      gst_query_set_seeking(query, format, self->pull, 0, end);
      return TRUE;
    }
    case GST_QUERY_CAPS:
      return answer_caps(self, query);
    default:
      break;
  }
  return gst_pad_query_default(pad, parent, query);
}

static gboolean sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  GstVarqDec* self = GST_VARQ_DEC(parent);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_START: {
      varq_dec_set_flushing(self, TRUE);
      const gboolean ok = gst_pad_push_event(self->srcpad, event);
      gst_pad_pause_task(self->srcpad);
      return ok;
    }
    case GST_EVENT_FLUSH_STOP: {
      /* Upstream starts anew somewhere; without seeking the stream can only be opened again. */
      close_stream(self);
      varq_dec_set_flushing(self, FALSE);
      const gboolean ok = gst_pad_push_event(self->srcpad, event);
      gst_pad_start_task(self->srcpad, decode_loop, self, NULL);
      return ok;
    }
    case GST_EVENT_EOS:
      g_mutex_lock(&self->lock);
      self->eos = TRUE;
      g_cond_broadcast(&self->cond);
      g_mutex_unlock(&self->lock);
      gst_event_unref(event);
      return TRUE;
    case GST_EVENT_CAPS:
    case GST_EVENT_SEGMENT:
    case GST_EVENT_STREAM_START:
      /* The task makes its own; upstream's stream start stays sticky for its group id. */
      gst_event_unref(event);
      return TRUE;
    default:
      break;
  }
  /* Other serialized events would overtake the task's output. */
  if (GST_EVENT_IS_SERIALIZED(event)) {
    gst_event_unref(event);
    return TRUE;
  }
  return gst_pad_event_default(pad, parent, event);
}

static gboolean sink_activate(GstPad* pad, GstObject* parent) {
  (void)parent;
  GstQuery* query = gst_query_new_scheduling();
  const gboolean pull =
      gst_pad_peer_query(pad, query) && gst_query_has_scheduling_mode_with_flags(
                                            query, GST_PAD_MODE_PULL, GST_SCHEDULING_FLAG_SEEKABLE);
  gst_query_unref(query);
  return gst_pad_activate_mode(pad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

static gboolean sink_activate_mode(GstPad* pad, GstObject* parent, GstPadMode mode,
                                   gboolean active) {
  (void)pad;
  GstVarqDec* self = GST_VARQ_DEC(parent);
  if (mode != GST_PAD_MODE_PULL && mode != GST_PAD_MODE_PUSH) return FALSE;
  GstPad* task_pad = mode == GST_PAD_MODE_PULL ? self->sinkpad : self->srcpad;
  if (active) {
    close_stream(self);
    self->pull = mode == GST_PAD_MODE_PULL;
    varq_dec_set_flushing(self, FALSE);
    return gst_pad_start_task(task_pad, decode_loop, self, NULL);
  }
  varq_dec_set_flushing(self, TRUE);
  const gboolean ok = gst_pad_stop_task(task_pad);
  close_stream(self);
  return ok;
}

static gboolean src_activate_mode(GstPad* pad, GstObject* parent, GstPadMode mode,
                                  gboolean active) {
  (void)pad;
  GstVarqDec* self = GST_VARQ_DEC(parent);
  if (mode != GST_PAD_MODE_PUSH) return FALSE;
  /* Deactivation comes before the sink pad's: a push-mode task may be waiting for input. */
  if (!active) {
    varq_dec_set_flushing(self, TRUE);
    if (!self->pull) return gst_pad_stop_task(self->srcpad);
  }
  return TRUE;
}

/* ---- object ------------------------------------------------------------------------------- */

static void gst_varq_dec_finalize(GObject* object) {
  GstVarqDec* self = GST_VARQ_DEC(object);
  varq_close(self->dec);
  g_object_unref(self->adapter);
  g_mutex_clear(&self->lock);
  g_cond_clear(&self->cond);
  G_OBJECT_CLASS(gst_varq_dec_parent_class)->finalize(object);
}

static void gst_varq_dec_class_init(GstVarqDecClass* klass) {
  GST_DEBUG_CATEGORY_INIT(varq_dec_debug, "varqdec", 0, "Varq decoder");
  G_OBJECT_CLASS(klass)->finalize = gst_varq_dec_finalize;
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &sink_template);
  gst_element_class_add_static_pad_template(element, &src_template);
  gst_element_class_set_static_metadata(element, "Varq audio decoder", "Codec/Decoder/Audio",
                                        "Decodes Varq streams to 16-bit or float stereo PCM",
                                        "Varq developers <varq@localhost>");
}

static void gst_varq_dec_init(GstVarqDec* self) {
  self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_set_activate_function(self->sinkpad, sink_activate);
  gst_pad_set_activatemode_function(self->sinkpad, sink_activate_mode);
  gst_pad_set_chain_function(self->sinkpad, varq_dec_chain);
  gst_pad_set_event_function(self->sinkpad, sink_event);
  gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);

  self->srcpad = gst_pad_new_from_static_template(&src_template, "src");
  gst_pad_set_activatemode_function(self->srcpad, src_activate_mode);
  gst_pad_set_event_function(self->srcpad, src_event);
  gst_pad_set_query_function(self->srcpad, src_query);

  g_mutex_init(&self->lock);
  g_cond_init(&self->cond);
  self->adapter = gst_adapter_new();
  self->push_flow = GST_FLOW_OK;
  gst_segment_init(&self->segment, GST_FORMAT_TIME);
}
