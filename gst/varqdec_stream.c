/* varqdec's stream: opening it through the library, with its tags and bit rate. */
#include <string.h>

#include "varq_tags.h"
#include "varqdec_private.h"

/* The end of the input read for the tags, more when the APE tag says it is larger. */
#define TAIL_BYTES (64 * 1024)
/* Tag sizes come from the input itself, so this bounds what a damaged size field can make us
   allocate, in front and at the end. */
#define MAX_TAG_BYTES (16 << 20)

/* Needs an open stream, since the rate is the divisor. At 44100 Hz, sample 22050 gives 500000000
   ns. */
GstClockTime varq_dec_time_of(const GstVarqDec* self, guint64 sample) {
  return gst_util_uint64_scale_int(sample, GST_SECOND, (gint)self->info.sample_rate);
}

/* GStreamer's convention: the sample whose time span holds t. */
guint64 varq_dec_sample_at(const GstVarqDec* self, GstClockTime t) {
  /* Both directions round down, so the way back can land one sample lower: at 44100 Hz sample 1 is
     at 22675 ns, which maps to sample 0. */
  return gst_util_uint64_scale_int(t, (gint)self->info.sample_rate, GST_SECOND);
}

/* ---- opening ------------------------------------------------------------------------------ */

void varq_dec_close_stream(GstVarqDec* self) {
  /* Queries read these fields from other threads; clearing have_info first among them under the
     lock makes known() report no stream from here on. */
  GST_OBJECT_LOCK(self);
  self->have_info = FALSE;
  self->position = 0;
  self->bitrate = 0;
  GST_OBJECT_UNLOCK(self);
  varq_close(self->dec);
  self->dec = NULL;
  self->negotiated = FALSE;
  self->offset = 0;
  self->io_flow = GST_FLOW_OK;
  self->seqnum = 0;
  self->errors_in_row = 0;
  self->reverse = FALSE;
  self->pushed_any = FALSE;
  self->link_waited = 0;
  if (self->held_buffer != NULL) gst_buffer_unref(self->held_buffer);
  self->held_buffer = NULL;
  self->held_error = 0;
  self->seek_sample = G_MAXUINT64;
  self->id3_length = 0;
  if (self->stream_tags != NULL) gst_tag_list_unref(self->stream_tags);
  self->stream_tags = NULL;
  /* Drops the kept head and tail, which belong to the old stream's bytes. */
  varq_dec_reset_input(self);
}

static void read_id3v2(GstVarqDec* self, const guint8* data, guint32 length) {
  if (self->stream_tags == NULL) self->stream_tags = gst_tag_list_new_empty();
  varq_tags_add_id3v2(self->stream_tags, data, length);
}

/* An ID3v2 tag in front of the stream: read by pulling, or looked at in the queue. */
static void read_front_tag(GstVarqDec* self, const varq_io* io) {
  guint8 h[10];
  if (self->pull) {
    /* An input shorter than the ten header bytes has no tag. */
    if (varq_dec_read_at(self, io, 0, h, sizeof h) != sizeof h) return;
    const guint32 length = varq_tags_id3v2_length(h);
    if (length == 0 || length > MAX_TAG_BYTES) return;
    guint8* tag = g_malloc(length);
    /* Stored before the tag is read, so the bit rate leaves it out even when its body cannot be
       had. */
    self->id3_length = length;
    if (varq_dec_read_at(self, io, 0, tag, length) == length) read_id3v2(self, tag, length);
    g_free(tag);
    return;
  }
  g_mutex_lock(&self->lock);
  guint32 length = 0;
  /* The loop runs in two rounds: the first waits for the 10 header bytes and learns the length,
     the second waits until the whole tag is queued. */
  gsize need = sizeof h;
  for (;;) {
    while (gst_adapter_available(self->adapter) < need && !self->eos && !self->flushing &&
           !self->interrupt)
      g_cond_wait(&self->cond, &self->lock);
    /* Too little input means the end, a flush or an interrupt. The bytes are only copied, never
       taken off the queue, so the library still reads the stream from its first byte; that holds
       only while cursor and queue agree. */
    if (gst_adapter_available(self->adapter) < need || self->cursor != self->in_offset) break;
    if (length == 0) {
      gst_adapter_copy(self->adapter, h, 0, sizeof h);
      length = varq_tags_id3v2_length(h);
      /* The queue grows for the tag; a larger one is skipped unread. */
      if (length == 0 || length > VARQ_DEC_FRONT_TAG_LIMIT) break;
      self->id3_length = length;
      need = length;
      self->queue_limit = MAX(self->queue_limit, length);
      continue;
    }
    guint8* tag = g_malloc(length);
    gst_adapter_copy(self->adapter, tag, 0, length);
    /* The tag is a private copy by now, so it is parsed without holding up the chain function. */
    g_mutex_unlock(&self->lock);
    read_id3v2(self, tag, length);
    g_free(tag);
    return;
  }
  g_mutex_unlock(&self->lock);
}

/* The input's last bytes, for the APE tag's pictures and (in push mode) to keep upstream from
 * being asked twice for the end. */
static void fetch_tail(GstVarqDec* self, const varq_io* io) {
  const int64_t length = io->length(self);
  if (length <= 0) return;
  gsize n = (gsize)MIN(length, TAIL_BYTES);
  guint8* bytes = g_malloc(n);
  if (varq_dec_read_at(self, io, (guint64)length - n, bytes, n) != n) {
    g_free(bytes);
    return;
  }
  const guint64 need = varq_tags_trailer_size(bytes, n);
  /* A larger tag is fetched only if it is within the bound and fits into the input. With 65536
     bytes read and 100000 needed, only the 34464 in front of them are read, and the known part is
     copied behind them. */
  if (need > n && need <= MAX_TAG_BYTES && need <= (guint64)length) {
    guint8* all = g_malloc(need);
    const gsize more = (gsize)need - n;
    memcpy(all + more, bytes, n);
    g_free(bytes);
    bytes = all;
    if (varq_dec_read_at(self, io, (guint64)length - need, bytes, more) == more)
      n = need;
    else
      memmove(bytes, bytes + more, n);
  }
  GST_DEBUG_OBJECT(self, "kept the last %" G_GSIZE_FORMAT " bytes, %" G_GUINT64_FORMAT " of tags",
                   n, need);
  g_mutex_lock(&self->lock);
  /* The GBytes takes over the buffer. From here on push_read serves these positions from memory,
     so tail_start must match the first byte kept. */
  self->tail = g_bytes_new_take(bytes, n);
  self->tail_start = (guint64)length - n;
  g_mutex_unlock(&self->lock);
}

/* Bits per second of the stream alone (no tags): the header's nominal rate where it has one. */
static guint stream_bitrate(const GstVarqDec* self, const varq_info* info, int64_t length) {
  /* For streams where the low four bits of the version are 7 the rate is measured instead, if the
     length and the sample count are known. */
  const gboolean nominal = (info->stream_version & 15) != 7 && info->bitrate_kbps > 0;
  if (nominal || length <= 0 || info->total_samples == 0)
    return info->bitrate_kbps > 0 && info->bitrate_kbps < 1e6
               ? (guint)(info->bitrate_kbps * 1000 + 0.5)
               : 0;
  guint64 tags = self->id3_length;
  if (self->tail != NULL) {
    gsize n = 0;
    const guint8* end = g_bytes_get_data(self->tail, &n);
    tags += varq_tags_trailer_size(end, n);
  }
  if ((guint64)length <= tags) return 0;
  /* 1200000 bytes without tags are 9600000 bits; over 2646000 samples at 44100 Hz, which is 60 s,
     that gives 160000 bit/s. */
  const guint64 bits = ((guint64)length - tags) * 8;
  return (guint)MIN(gst_util_uint64_scale(bits, info->sample_rate, info->total_samples),
                    (guint64)G_MAXUINT);
}

static GstFlowReturn refuse(GstVarqDec* self, int error) {
  /* A flush or an upstream error also makes opening fail. Its own result is returned then, and no
     message blames the stream. */
  if (self->io_flow != GST_FLOW_OK) return self->io_flow;
  if (error == VARQ_ETRUNCATED)
    GST_ELEMENT_ERROR(self, STREAM, DECODE,
                      ("The Varq stream holds no audio: only its header is there."),
                      ("%s", varq_strerror(error)));
  else if (error == VARQ_ENOTSTREAM || error == VARQ_EVERSION)
    GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE, ("The input is not a Varq stream."),
                      ("%s", varq_strerror(error)));
  else
    GST_ELEMENT_ERROR(self, STREAM, DECODE, ("The Varq stream could not be opened."),
                      ("%s", varq_strerror(error)));
  return GST_FLOW_ERROR;
}

GstFlowReturn varq_dec_open_stream(GstVarqDec* self) {
  if (self->dec != NULL) return GST_FLOW_OK;
  self->io_flow = GST_FLOW_OK;
  /* Has to come before the io is chosen, as it decides whether that io can move. */
  if (!self->pull) varq_dec_probe_upstream(self);
  const varq_io io = self->pull ? varq_dec_pull_io() : varq_dec_push_io(self);
  read_front_tag(self, &io);
  /* Fetched before the library opens the stream, so that its own look at the end finds the bytes
     kept. */
  if (io.length != NULL) fetch_tail(self, &io);
  int error = 0;
  varq_decoder* dec = varq_open_io(&io, self, &error);
  if (dec == NULL) return refuse(self, error);
  varq_info info;
  /* The rate divides in the time conversions and must not be 0. */
  if (varq_get_info(dec, &info) != 0 || info.sample_rate == 0 || info.channels != 2) {
    varq_close(dec);
    GST_ELEMENT_ERROR(self, STREAM, DECODE, ("The Varq stream has an unusable header."), (NULL));
    return GST_FLOW_ERROR;
  }
  self->dec = dec;
  varq_dec_set_queue_limit(self, VARQ_DEC_QUEUE_LIMIT);
  GstTagList* tags = varq_tags_from_file(dec, self->tail);
  if (self->stream_tags != NULL) {
    /* KEEP lets the tags from varq_tags_from_file win; those of the ID3v2 tag only fill in what is
       missing. */
    gst_tag_list_insert(tags, self->stream_tags, GST_TAG_MERGE_KEEP);
    gst_tag_list_unref(self->stream_tags);
  }
  self->stream_tags = tags;
  const guint bitrate = stream_bitrate(self, &info, io.length != NULL ? io.length(self) : -1);
  /* The info is published as a whole, so a query sees either no stream or all of these values. */
  GST_OBJECT_LOCK(self);
  self->info = info;
  self->bitrate = bitrate;
  self->have_info = TRUE;
  self->position = 0;
  GST_OBJECT_UNLOCK(self);
  gst_segment_init(&self->segment, GST_FORMAT_TIME);
  self->segment.duration = varq_dec_time_of(self, info.total_samples);
  self->exact = varq_total_is_exact(dec) == 1;
  /* An estimated total must not cut the stream short, so there is no stop sample then. */
  self->stop_sample = self->exact ? info.total_samples : G_MAXUINT64;
  self->first_sample = 0;
  self->need_segment = TRUE;
  self->need_tags = TRUE;
  self->discont = TRUE;
  self->negotiated = FALSE;
  self->need_stream_start = TRUE;
  GST_INFO_OBJECT(self,
                  "stream version %u.%u, %u Hz, %" G_GUINT64_FORMAT
                  " samples (%s), %u bit/s, "
                  "profile %s, %s mode",
                  info.stream_version & 15, info.stream_version >> 4, info.sample_rate,
                  info.total_samples, self->exact ? "exact" : "estimate", bitrate, info.profile,
                  self->pull ? "pull" : "push");
  return GST_FLOW_OK;
}
