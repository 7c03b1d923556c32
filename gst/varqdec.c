/* varqdec: one streaming task runs the library's decoder. In pull mode (a seekable source) the
 * task lives on the sink pad and the library reads through gst_pad_pull_range; in push mode the
 * task lives on the source pad and reads what the chain function queues in an adapter, waiting
 * for more when the queue runs dry. */
#include <gst/audio/audio.h>

#include "varqdec_private.h"

GST_DEBUG_CATEGORY(varq_dec_debug);

G_DEFINE_TYPE(GstVarqDec, gst_varq_dec, GST_TYPE_ELEMENT)

#define SRC_CAPS                                                                     \
  "audio/x-raw, format = (string) { S16LE, F32LE }, layout = (string) interleaved, " \
  "rate = (int) { 32000, 37800, 44100, 48000 }, channels = (int) 2"

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-varq"));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(SRC_CAPS));

/* ---- seeking ------------------------------------------------------------------------------ */

typedef struct {
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gint64 start, stop;
} Seek;

static void push_flush(GstVarqDec* self, gboolean start, guint32 seqnum, gboolean upstream) {
  GstEvent* down = start ? gst_event_new_flush_start() : gst_event_new_flush_stop(TRUE);
  gst_event_set_seqnum(down, seqnum);
  if (upstream) {
    GstEvent* up = gst_event_copy(down);
    gst_pad_push_event(self->sinkpad, up);
  }
  gst_pad_push_event(self->srcpad, down);
}

/* The new segment and where decoding starts; the caller holds the task's stream lock. */
static gboolean apply_seek(GstVarqDec* self, Seek s, guint32 seqnum, guint64* first) {
  if (s.format == GST_FORMAT_DEFAULT) {
    /* Sample numbers become the earliest times that round down to them. */
    const gint rate = (gint)self->info.sample_rate;
    if (s.start_type != GST_SEEK_TYPE_NONE && s.start >= 0)
      s.start = (gint64)gst_util_uint64_scale_int_ceil((guint64)s.start, GST_SECOND, rate);
    if (s.stop_type != GST_SEEK_TYPE_NONE && s.stop >= 0)
      s.stop = (gint64)gst_util_uint64_scale_int_ceil((guint64)s.stop, GST_SECOND, rate);
    s.format = GST_FORMAT_TIME;
  }
  GstSegment seg = self->segment;
  gboolean update = FALSE;
  if (!gst_segment_do_seek(&seg, s.rate, s.format, s.flags, s.start_type, (guint64)s.start,
                           s.stop_type, (guint64)s.stop, &update))
    return FALSE;
  /* An estimated length is no limit: the library reads on to the real end. */
  const guint64 total = self->exact ? self->info.total_samples : G_MAXUINT64;
  *first = MIN(varq_dec_sample_at(self, seg.start), total);
  guint64 stop =
      GST_CLOCK_TIME_IS_VALID(seg.stop)
          ? MIN(gst_util_uint64_scale_int_ceil(seg.stop, (gint)self->info.sample_rate, GST_SECOND),
                total)
          : total;
  GST_DEBUG_OBJECT(self, "seek at rate %g to samples %" G_GUINT64_FORMAT " to %" G_GUINT64_FORMAT,
                   s.rate, *first, stop);
  self->segment = seg;
  self->reverse = s.rate < 0;
  /* Backwards starts somewhere: at the estimated end when the real one is not known yet. */
  if (self->reverse && stop == G_MAXUINT64) stop = self->info.total_samples;
  self->first_sample = *first;
  self->stop_sample = stop;
  self->seqnum = seqnum;
  self->need_segment = TRUE;
  self->discont = TRUE;
  self->errors_in_row = 0;
  self->held_error = 0;
  if (s.flags & GST_SEEK_FLAG_SEGMENT) {
    GstMessage* msg = gst_message_new_segment_start(GST_OBJECT(self), GST_FORMAT_TIME,
                                                    (gint64)(self->reverse ? seg.stop : seg.start));
    gst_message_set_seqnum(msg, seqnum);
    gst_element_post_message(GST_ELEMENT(self), msg);
  }
  return TRUE;
}

/* Pull mode: the task on the sink pad is stopped, the decoder moved, the task started again. */
static gboolean seek_pull(GstVarqDec* self, const Seek* s, guint32 seqnum) {
  const gboolean flush = (s->flags & GST_SEEK_FLAG_FLUSH) != 0;
  if (flush)
    push_flush(self, TRUE, seqnum, TRUE);
  else
    gst_pad_pause_task(self->sinkpad);
  GST_PAD_STREAM_LOCK(self->sinkpad);
  if (flush) push_flush(self, FALSE, seqnum, TRUE);
  self->io_flow = GST_FLOW_OK;
  guint64 first = 0;
  gboolean ok = varq_dec_open_stream(self) == GST_FLOW_OK && apply_seek(self, *s, seqnum, &first);
  /* Backwards, each chunk seeks for itself. */
  if (ok && !self->reverse) ok = varq_seek(self->dec, first) == 0;
  gst_pad_start_task(self->sinkpad, varq_dec_loop, self, NULL);
  GST_PAD_STREAM_UNLOCK(self->sinkpad);
  return ok;
}

/* Push mode over an upstream that seeks by bytes: the task carries the seek out, reading from a
 * checkpoint's byte position, which the library asks upstream for. */
static gboolean seek_push(GstVarqDec* self, const Seek* s, guint32 seqnum) {
  const gboolean flush = (s->flags & GST_SEEK_FLAG_FLUSH) != 0;
  if (flush) push_flush(self, TRUE, seqnum, FALSE);
  g_mutex_lock(&self->lock);
  self->interrupt = TRUE;
  g_cond_broadcast(&self->cond);
  g_mutex_unlock(&self->lock);
  gst_pad_pause_task(self->srcpad);
  GST_PAD_STREAM_LOCK(self->srcpad);
  g_mutex_lock(&self->lock);
  self->interrupt = FALSE;
  self->push_flow = GST_FLOW_OK;
  g_mutex_unlock(&self->lock);
  if (flush) push_flush(self, FALSE, seqnum, FALSE);
  self->io_flow = GST_FLOW_OK;
  guint64 first = 0;
  const gboolean ok = apply_seek(self, *s, seqnum, &first);
  if (ok) self->seek_sample = first;
  gst_pad_start_task(self->srcpad, varq_dec_loop, self, NULL);
  GST_PAD_STREAM_UNLOCK(self->srcpad);
  return ok;
}

static gboolean src_seek(GstVarqDec* self, GstEvent* event) {
  Seek s;
  gst_event_parse_seek(event, &s.rate, &s.format, &s.flags, &s.start_type, &s.start, &s.stop_type,
                       &s.stop);
  const guint32 seqnum = gst_event_get_seqnum(event);
  if (s.format != GST_FORMAT_TIME && s.format != GST_FORMAT_DEFAULT) return FALSE;
  if (self->pull) return s.rate != 0.0 && seek_pull(self, &s, seqnum);
  g_mutex_lock(&self->lock);
  const gboolean by_bytes = self->can_seek;
  g_mutex_unlock(&self->lock);
  GST_OBJECT_LOCK(self);
  const gboolean open = self->have_info;
  GST_OBJECT_UNLOCK(self);
  /* Backwards needs moves for every chunk: pull mode only. Before the stream is open, a seek
   * would cut into the reading of its header. */
  if (!by_bytes || !open || s.rate <= 0.0) {
    GST_DEBUG_OBJECT(self, "push mode without byte seeks upstream: seek refused");
    return FALSE;
  }
  return seek_push(self, &s, seqnum);
}

/* ---- pads --------------------------------------------------------------------------------- */

static gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  GstVarqDec* self = GST_VARQ_DEC(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    const gboolean ok = src_seek(self, event);
    gst_event_unref(event);
    return ok;
  }
  return gst_pad_event_default(pad, parent, event);
}

static void store_upstream_tags(GstVarqDec* self, GstEvent* event) {
  GstTagList* tags = NULL;
  gst_event_parse_tag(event, &tags);
  GST_DEBUG_OBJECT(self, "upstream tags %" GST_PTR_FORMAT, tags);
  g_mutex_lock(&self->lock);
  if (self->upstream_tags == NULL) self->upstream_tags = gst_tag_list_new_empty();
  self->upstream_tags = gst_tag_list_make_writable(self->upstream_tags);
  gst_tag_list_insert(self->upstream_tags, tags, GST_TAG_MERGE_REPLACE);
  self->need_tags = TRUE;
  g_mutex_unlock(&self->lock);
  gst_event_unref(event);
}

static gboolean sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  GstVarqDec* self = GST_VARQ_DEC(parent);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_START: {
      if (varq_dec_own_flush(self, event)) return TRUE;
      varq_dec_set_flushing(self, TRUE);
      const gboolean ok = gst_pad_push_event(self->srcpad, event);
      if (!self->pull) gst_pad_pause_task(self->srcpad);
      return ok;
    }
    case GST_EVENT_FLUSH_STOP: {
      if (varq_dec_own_flush(self, event)) return TRUE;
      if (self->pull) return gst_pad_push_event(self->srcpad, event);
      /* Upstream starts anew somewhere: the stream is opened again from there. */
      GST_PAD_STREAM_LOCK(self->srcpad);
      varq_dec_close_stream(self);
      varq_dec_set_flushing(self, FALSE);
      const gboolean ok = gst_pad_push_event(self->srcpad, event);
      gst_pad_start_task(self->srcpad, varq_dec_loop, self, NULL);
      GST_PAD_STREAM_UNLOCK(self->srcpad);
      return ok;
    }
    case GST_EVENT_EOS:
      g_mutex_lock(&self->lock);
      self->eos = TRUE;
      g_cond_broadcast(&self->cond);
      g_mutex_unlock(&self->lock);
      gst_event_unref(event);
      return TRUE;
    case GST_EVENT_SEGMENT: {
      const GstSegment* segment = NULL;
      gst_event_parse_segment(event, &segment);
      varq_dec_byte_segment(self, segment);
      gst_event_unref(event);
      return TRUE;
    }
    case GST_EVENT_TAG:
      store_upstream_tags(self, event);
      return TRUE;
    case GST_EVENT_CAPS:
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
    varq_dec_close_stream(self);
    self->pull = mode == GST_PAD_MODE_PULL;
    g_mutex_lock(&self->lock);
    self->in_offset = 0;
    self->cursor = 0;
    g_mutex_unlock(&self->lock);
    varq_dec_set_flushing(self, FALSE);
    GST_DEBUG_OBJECT(self, "%s mode", self->pull ? "pull" : "push");
    return gst_pad_start_task(task_pad, varq_dec_loop, self, NULL);
  }
  varq_dec_set_flushing(self, TRUE);
  const gboolean ok = gst_pad_stop_task(task_pad);
  varq_dec_close_stream(self);
  g_mutex_lock(&self->lock);
  if (self->upstream_tags != NULL) gst_tag_list_unref(self->upstream_tags);
  self->upstream_tags = NULL;
  g_mutex_unlock(&self->lock);
  return ok;
}

static GstPadLinkReturn src_link(GstPad* pad, GstObject* parent, GstPad* peer) {
  (void)pad;
  (void)peer;
  if (parent == NULL) return GST_PAD_LINK_OK;
  GstVarqDec* self = GST_VARQ_DEC(parent);
  g_mutex_lock(&self->lock);
  g_cond_broadcast(&self->cond);
  g_mutex_unlock(&self->lock);
  return GST_PAD_LINK_OK;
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
  varq_dec_close_stream(self);
  if (self->upstream_tags != NULL) gst_tag_list_unref(self->upstream_tags);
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

  /* Always there, so that decodebin3 links it at once; its caps come with the stream. */
  self->srcpad = gst_pad_new_from_static_template(&src_template, "src");
  gst_pad_set_activatemode_function(self->srcpad, src_activate_mode);
  gst_pad_set_event_function(self->srcpad, src_event);
  gst_pad_set_query_function(self->srcpad, varq_dec_src_query);
  gst_pad_set_link_function(self->srcpad, src_link);
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);

  g_mutex_init(&self->lock);
  g_cond_init(&self->cond);
  self->adapter = gst_adapter_new();
  self->push_flow = GST_FLOW_OK;
  self->queue_limit = VARQ_DEC_OPEN_QUEUE_LIMIT;
  self->length = -1;
  self->seek_sample = G_MAXUINT64;
  gst_segment_init(&self->segment, GST_FORMAT_TIME);
}
