/* varqdec's streaming task: negotiation, the events in front of the samples, and the decoded
 * chunks, forwards or (rate < 0) from the end of the segment backwards. */
#include <gst/audio/audio.h>

#include "varq_tags.h"
#include "varqdec_private.h"

/* Sample frames per output buffer: about 50 ms. */
#define CHUNK_FRAMES 2304
/* Backwards each chunk costs a seek, which parses from a checkpoint: larger chunks. */
#define REVERSE_CHUNK_FRAMES (4 * CHUNK_FRAMES)
/* Damaged frames in a row, with no sample between them, after which decoding gives up. */
#define MAX_ERRORS_IN_ROW 4096
#define VARQ_FRAME_SAMPLES 1152
/* Pull mode starts the task while decodebin is still to look at the source pad: the first
 * buffer is offered again in steps of this while downstream is not linked, up to a limit. */
#define LINK_RETRY_US (10 * 1000)
#define LINK_WAIT_US (5 * G_USEC_PER_SEC)

/* ---- events in front of the samples -------------------------------------------------------- */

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

/* The format downstream lists first of the two, S16LE when it takes both alike. */
static GstFlowReturn negotiate(GstVarqDec* self) {
  GstCaps* ours = gst_caps_new_empty();
  static const GstAudioFormat formats[] = {GST_AUDIO_FORMAT_S16LE, GST_AUDIO_FORMAT_F32LE};
  for (size_t i = 0; i < G_N_ELEMENTS(formats); ++i) {
    GstAudioInfo ai;
    gst_audio_info_set_format(&ai, formats[i], (gint)self->info.sample_rate, 2, NULL);
    gst_caps_append(ours, gst_audio_info_to_caps(&ai));
  }
  GstCaps* peer = gst_pad_peer_query_caps(self->srcpad, NULL);
  GstCaps* both = peer == NULL || gst_caps_is_any(peer)
                      ? gst_caps_ref(ours)
                      : gst_caps_intersect_full(peer, ours, GST_CAPS_INTERSECT_FIRST);
  if (peer != NULL) gst_caps_unref(peer);
  gst_caps_unref(ours);
  if (gst_caps_is_empty(both)) {
    gst_caps_unref(both);
    return gst_pad_is_linked(self->srcpad) ? GST_FLOW_NOT_NEGOTIATED : GST_FLOW_NOT_LINKED;
  }
  GstCaps* chosen = gst_caps_fixate(gst_caps_copy_nth(both, 0));
  gst_caps_unref(both);
  const gchar* format = gst_structure_get_string(gst_caps_get_structure(chosen, 0), "format");
  self->use_float = g_strcmp0(format, "F32LE") == 0;
  GST_DEBUG_OBJECT(self, "output caps %" GST_PTR_FORMAT, chosen);
  const gboolean ok = gst_pad_set_caps(self->srcpad, chosen);
  gst_caps_unref(chosen);
  if (!ok) return gst_pad_is_linked(self->srcpad) ? GST_FLOW_NOT_NEGOTIATED : GST_FLOW_NOT_LINKED;
  self->negotiated = TRUE;
  return GST_FLOW_OK;
}

/* The stream's tags with upstream's (ID3 demuxers, radio titles): globally and for the stream,
 * which is where discoverer's stream information looks. */
static void push_tags(GstVarqDec* self) {
  GstTagList* global =
      self->stream_tags != NULL ? gst_tag_list_copy(self->stream_tags) : gst_tag_list_new_empty();
  g_mutex_lock(&self->lock);
  GstTagList* upstream = self->upstream_tags ? gst_tag_list_ref(self->upstream_tags) : NULL;
  g_mutex_unlock(&self->lock);
  if (upstream != NULL) {
    gst_tag_list_insert(global, upstream, GST_TAG_MERGE_REPLACE);
    gst_tag_list_unref(upstream);
  }
  GST_OBJECT_LOCK(self);
  GstTagList* stream = varq_tags_from_header(&self->info, self->bitrate);
  GST_OBJECT_UNLOCK(self);
  gst_tag_list_insert(stream, global, GST_TAG_MERGE_KEEP);
  gst_tag_list_set_scope(stream, GST_TAG_SCOPE_STREAM);
  gst_tag_list_set_scope(global, GST_TAG_SCOPE_GLOBAL);
  GST_DEBUG_OBJECT(self, "tags %" GST_PTR_FORMAT, stream);
  gst_pad_push_event(self->srcpad, gst_event_new_tag(stream));
  if (gst_tag_list_is_empty(global))
    gst_tag_list_unref(global);
  else
    gst_pad_push_event(self->srcpad, gst_event_new_tag(global));
}

static void push_pending_events(GstVarqDec* self) {
  if (self->need_segment) {
    GstEvent* event = gst_event_new_segment(&self->segment);
    if (self->seqnum != 0) gst_event_set_seqnum(event, self->seqnum);
    gst_pad_push_event(self->srcpad, event);
    self->need_segment = FALSE;
  }
  g_mutex_lock(&self->lock);
  const gboolean tags = self->need_tags;
  self->need_tags = FALSE;
  g_mutex_unlock(&self->lock);
  if (tags) push_tags(self);
}

/* ---- decoding ----------------------------------------------------------------------------- */

static GstFlowReturn damaged(GstVarqDec* self, long error, guint64 at) {
  if (self->io_flow != GST_FLOW_OK) return self->io_flow;
  self->discont = TRUE;
  GST_INFO_OBJECT(self, "%s near sample %" G_GUINT64_FORMAT, varq_strerror((int)error), at);
  if (error == VARQ_ETRUNCATED) {
    GST_ELEMENT_WARNING(self, STREAM, DECODE,
                        ("The Varq stream ends inside a frame: the file is cut short."),
                        ("near sample %" G_GUINT64_FORMAT, at));
    return GST_FLOW_OK;
  }
  if (self->errors_in_row == 0) self->damage_at = at;
  if (++self->errors_in_row > MAX_ERRORS_IN_ROW) {
    GST_ELEMENT_ERROR(self, STREAM, DECODE, ("The Varq stream is damaged beyond repair."),
                      ("%u damaged frames in a row", MAX_ERRORS_IN_ROW));
    return GST_FLOW_ERROR;
  }
  return GST_FLOW_OK;
}

/* Once a run of damaged frames is over: where it was and how much of it became silence. */
static void report_damage(GstVarqDec* self) {
  const guint frames = self->errors_in_row;
  if (frames == 0) return;
  self->errors_in_row = 0;
  const GstClockTime at = varq_dec_time_of(self, self->damage_at);
  const GstClockTime lost = varq_dec_time_of(self, (guint64)frames * VARQ_FRAME_SAMPLES);
  GST_ELEMENT_WARNING(self, STREAM, DECODE,
                      ("Damaged data in the Varq stream at %" GST_TIME_FORMAT
                       ": %u %s (%" GST_TIME_FORMAT ") lost, decoding goes on behind %s.",
                       GST_TIME_ARGS(at), frames, frames == 1 ? "frame" : "frames",
                       GST_TIME_ARGS(lost), frames == 1 ? "it" : "them"),
                      ("near sample %" G_GUINT64_FORMAT, self->damage_at));
}

/* Nothing at all came out of a stream that announced samples. */
static GstFlowReturn no_audio(GstVarqDec* self) {
  GST_ELEMENT_ERROR(self, STREAM, DECODE,
                    ("The Varq stream holds no audio: only its header is there."),
                    ("%" G_GUINT64_FORMAT " samples announced", self->info.total_samples));
  return GST_FLOW_ERROR;
}

/* Reads up to want sample frames from where the decoder stands into one buffer. */
static GstFlowReturn read_buffer(GstVarqDec* self, guint64 want, GstBuffer** out) {
  const gsize frame_bytes = self->use_float ? 2 * sizeof(float) : 2 * sizeof(int16_t);
  GstBuffer* buf = gst_buffer_new_allocate(NULL, (gsize)want * frame_bytes, NULL);
  GstMapInfo map;
  if (!gst_buffer_map(buf, &map, GST_MAP_WRITE)) {
    gst_buffer_unref(buf);
    return GST_FLOW_ERROR;
  }
  guint64 done = 0;
  long got = 1;
  while (done < want && got > 0) {
    const long n = (long)MIN(want - done, (guint64)G_MAXINT32);
    guint8* at = map.data + done * frame_bytes;
    got = self->use_float ? varq_read_float(self->dec, (float*)at, n)
                          : varq_read_s16(self->dec, (int16_t*)at, n);
    if (got > 0) done += (guint64)got;
  }
  gst_buffer_unmap(buf, &map);
  if (done == 0) {
    gst_buffer_unref(buf);
    *out = NULL;
    if (got < 0) return damaged(self, got, varq_tell(self->dec));
    return self->io_flow != GST_FLOW_OK ? self->io_flow : GST_FLOW_EOS;
  }
  if (got < 0) self->held_error = got;
  gst_buffer_set_size(buf, (gsize)done * frame_bytes);
  *out = buf;
  return GST_FLOW_OK;
}

/* Pushes buf; the first of a stream is kept and offered again while nothing is linked yet. */
static GstFlowReturn offer(GstVarqDec* self, GstBuffer* buf) {
  if (self->pushed_any) return gst_pad_push(self->srcpad, buf);
  const GstFlowReturn ret = gst_pad_push(self->srcpad, gst_buffer_ref(buf));
  if (ret != GST_FLOW_NOT_LINKED || self->link_waited >= LINK_WAIT_US) {
    gst_buffer_unref(buf);
    self->pushed_any = ret == GST_FLOW_OK;
    return ret;
  }
  self->held_buffer = buf;
  g_mutex_lock(&self->lock);
  const gint64 until = g_get_monotonic_time() + LINK_RETRY_US;
  if (!self->flushing) g_cond_wait_until(&self->cond, &self->lock, until);
  g_mutex_unlock(&self->lock);
  self->link_waited += LINK_RETRY_US;
  return GST_FLOW_OK;
}

/* The first buffer, kept while downstream was not linked. */
static gboolean offer_held(GstVarqDec* self, GstFlowReturn* ret) {
  GstBuffer* buf = self->held_buffer;
  if (buf == NULL) return FALSE;
  self->held_buffer = NULL;
  *ret = offer(self, buf);
  return TRUE;
}

static GstFlowReturn push_buffer(GstVarqDec* self, GstBuffer* buf, guint64 start) {
  const gsize frame_bytes = self->use_float ? 2 * sizeof(float) : 2 * sizeof(int16_t);
  const guint64 n = gst_buffer_get_size(buf) / frame_bytes;
  const GstClockTime pts = varq_dec_time_of(self, start);
  const GstClockTime end = varq_dec_time_of(self, start + n);
  GST_BUFFER_PTS(buf) = pts;
  GST_BUFFER_DURATION(buf) = end - pts;
  GST_BUFFER_OFFSET(buf) = start;
  GST_BUFFER_OFFSET_END(buf) = start + n;
  if (self->discont) {
    GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
    self->discont = FALSE;
  }
  report_damage(self);
  self->segment.position = self->reverse ? pts : end;
  GST_OBJECT_LOCK(self);
  self->position = start;
  GST_OBJECT_UNLOCK(self);
  GST_LOG_OBJECT(self, "%" G_GUINT64_FORMAT " samples from %" G_GUINT64_FORMAT, n, start);
  return offer(self, buf);
}

/* An error that came behind samples, reported now that they went out. */
static GstFlowReturn held_error(GstVarqDec* self) {
  const long error = self->held_error;
  self->held_error = 0;
  return error == 0 ? GST_FLOW_OK : damaged(self, error, varq_tell(self->dec));
}

/* At the real end of the frames an estimated length becomes the stream's own. */
static void learn_length(GstVarqDec* self) {
  varq_info info;
  if (self->exact || varq_get_info(self->dec, &info) != 0 || varq_total_is_exact(self->dec) != 1)
    return;
  GST_INFO_OBJECT(self, "the stream ends at sample %" G_GUINT64_FORMAT ", not %" G_GUINT64_FORMAT,
                  info.total_samples, self->info.total_samples);
  GST_OBJECT_LOCK(self);
  self->info.total_samples = info.total_samples;
  self->exact = TRUE;
  GST_OBJECT_UNLOCK(self);
  self->segment.duration = varq_dec_time_of(self, info.total_samples);
  gst_element_post_message(GST_ELEMENT(self), gst_message_new_duration_changed(GST_OBJECT(self)));
}

static GstFlowReturn decode_forward(GstVarqDec* self) {
  GstFlowReturn offered;
  if (offer_held(self, &offered)) return offered;
  const GstFlowReturn held = held_error(self);
  if (held != GST_FLOW_OK) return held;
  const guint64 start = varq_tell(self->dec);
  if (start >= self->stop_sample) return GST_FLOW_EOS;
  GstBuffer* buf = NULL;
  const GstFlowReturn ret =
      read_buffer(self, MIN((guint64)CHUNK_FRAMES, self->stop_sample - start), &buf);
  if (ret == GST_FLOW_EOS && !self->pushed_any && start == 0 && self->info.total_samples > 0)
    return no_audio(self);
  if (ret == GST_FLOW_EOS) learn_length(self);
  if (buf == NULL) return ret;
  return push_buffer(self, buf, start);
}

/* One chunk before the last one pushed, decoded forwards from a seek to its start. */
static GstFlowReturn decode_backward(GstVarqDec* self) {
  GstFlowReturn offered;
  if (offer_held(self, &offered)) return offered;
  const GstFlowReturn held = held_error(self);
  if (held != GST_FLOW_OK) return held;
  if (self->stop_sample <= self->first_sample) return GST_FLOW_EOS;
  const guint64 n = MIN((guint64)REVERSE_CHUNK_FRAMES, self->stop_sample - self->first_sample);
  const guint64 start = self->stop_sample - n;
  const int error = varq_seek(self->dec, start);
  if (error != 0) {
    self->stop_sample = start;
    return damaged(self, error, start);
  }
  GstBuffer* buf = NULL;
  const GstFlowReturn ret = read_buffer(self, n, &buf);
  self->stop_sample = start;
  if (buf == NULL) return ret == GST_FLOW_EOS ? GST_FLOW_OK : ret;
  self->discont = TRUE;
  return push_buffer(self, buf, start);
}

static void push_end(GstVarqDec* self) {
  report_damage(self);
  if (self->segment.flags & GST_SEGMENT_FLAG_SEGMENT) {
    const gint64 stop = self->reverse ? (gint64)self->segment.start
                        : GST_CLOCK_TIME_IS_VALID(self->segment.stop)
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
  /* A seek of ours pauses the task with flushing; upstream must not stop for that. */
  if (!self->pull && ret != GST_FLOW_FLUSHING) {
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

/* A seek that push mode leaves to the task, which may have to ask upstream for other bytes. */
static GstFlowReturn pending_seek(GstVarqDec* self) {
  const guint64 to = self->seek_sample;
  self->seek_sample = G_MAXUINT64;
  const int error = varq_seek(self->dec, to);
  GST_DEBUG_OBJECT(self, "seek to sample %" G_GUINT64_FORMAT ": %s", to, varq_strerror(error));
  if (error == 0) return GST_FLOW_OK;
  if (self->io_flow != GST_FLOW_OK) return self->io_flow;
  GST_ELEMENT_ERROR(self, RESOURCE, SEEK, ("Could not seek in the Varq stream."),
                    ("to sample %" G_GUINT64_FORMAT ": %s", to, varq_strerror(error)));
  return GST_FLOW_ERROR;
}

void varq_dec_loop(gpointer data) {
  GstVarqDec* self = data;
  GstFlowReturn ret = varq_dec_open_stream(self);
  if (ret == GST_FLOW_OK && self->need_stream_start) {
    push_stream_start(self);
    self->need_stream_start = FALSE;
  }
  /* A new peer asks for a reconfiguration, so that it chooses the format. */
  if (ret == GST_FLOW_OK && (!self->negotiated || gst_pad_check_reconfigure(self->srcpad)))
    ret = negotiate(self);
  if (ret == GST_FLOW_OK && self->seek_sample != G_MAXUINT64) ret = pending_seek(self);
  if (ret == GST_FLOW_OK) {
    push_pending_events(self);
    ret = self->reverse ? decode_backward(self) : decode_forward(self);
  }
  if (ret != GST_FLOW_OK) pause_task(self, ret);
}
