/* varqdec's answers to queries from downstream and the application. */
#include "varqdec_private.h"

/* What the queries need of the stream, taken under the object lock. */
typedef struct {
  /* While this is FALSE no stream is open and the other fields must not be used; a rate of 0 would
     otherwise become a divisor. */
  gboolean have;
  guint rate;
  guint64 total;
  guint64 position;
  guint bitrate;
} Known;

/* Takes all fields under one lock, so that rate, total and position belong to the same stream, and
   lets go before any conversion or call into a query. */
static Known known(GstVarqDec* self) {
  GST_OBJECT_LOCK(self);
  const Known k = {self->have_info, self->info.sample_rate, self->info.total_samples,
                   self->position, self->bitrate};
  GST_OBJECT_UNLOCK(self);
  return k;
}

static gint64 to_time(const Known* k, guint64 samples) {
  return (gint64)gst_util_uint64_scale_int(samples, GST_SECOND, (gint)k->rate);
}

/* Samples and times exactly; bytes by the stream's mean bit rate. */
static gboolean convert(const Known* k, GstFormat from, gint64 value, GstFormat to, gint64* out) {
  /* These need no stream: the same format needs no arithmetic, and -1 stands for an unknown value
     in each format. */
  if (from == to || value == -1) {
    *out = value;
    return TRUE;
  }
  if (!k->have || value < 0) return FALSE;
  /* Everything goes through time, and -1 stays if the source format is not handled. At 44100 Hz
     and 160000 bit/s, 20000 bytes are 160000 bits, so 1 s, which is 44100 samples. */
  gint64 t = -1;
  if (from == GST_FORMAT_TIME)
    t = value;
  else if (from == GST_FORMAT_DEFAULT)
    t = to_time(k, (guint64)value);
  else if (from == GST_FORMAT_BYTES && k->bitrate > 0)
    t = (gint64)gst_util_uint64_scale((guint64)value, 8 * GST_SECOND, k->bitrate);
  /* Also refuses bytes while the bit rate is unknown, which would mean dividing by 0. */
  if (t < 0) return FALSE;
  if (to == GST_FORMAT_TIME)
    *out = t;
  else if (to == GST_FORMAT_DEFAULT)
    *out = (gint64)gst_util_uint64_scale_int((guint64)t, (gint)k->rate, GST_SECOND);
  else if (to == GST_FORMAT_BYTES && k->bitrate > 0)
    *out = (gint64)gst_util_uint64_scale((guint64)t, k->bitrate, 8 * GST_SECOND);
  else
    return FALSE;
  return TRUE;
}

static gboolean answer_position(GstVarqDec* self, GstQuery* query, gboolean duration) {
  GstFormat format;
  if (duration)
    gst_query_parse_duration(query, &format, NULL);
  else
    gst_query_parse_position(query, &format, NULL);
  const Known k = known(self);
  gint64 value = -1;
  /* The position is that of the samples already pushed, not of what is decoded ahead. */
  if (!k.have ||
      !convert(&k, GST_FORMAT_DEFAULT, (gint64)(duration ? k.total : k.position), format, &value))
    return FALSE;
  if (duration)
    gst_query_set_duration(query, format, value);
  else
    gst_query_set_position(query, format, value);
  return TRUE;
}

static gboolean answer_convert(GstVarqDec* self, GstQuery* query) {
  GstFormat from, to;
  gint64 value, out = -1;
  gst_query_parse_convert(query, &from, &value, &to, NULL);
  const Known k = known(self);
  if (!convert(&k, from, value, to, &out)) return FALSE;
  gst_query_set_convert(query, from, value, to, out);
  return TRUE;
}

static gboolean answer_seeking(GstVarqDec* self, GstQuery* query) {
  GstFormat format;
  gst_query_parse_seeking(query, &format, NULL, NULL, NULL);
  if (format != GST_FORMAT_TIME && format != GST_FORMAT_DEFAULT) return FALSE;
  /* The object lock is released again before the input lock is taken, so the two are not nested
     here. */
  const Known k = known(self);
  g_mutex_lock(&self->lock);
  const gboolean seekable = self->pull || self->can_seek;
  g_mutex_unlock(&self->lock);
  gint64 end = -1;
  /* The end stays at -1, unknown, until the stream is open. */
  if (k.have) end = format == GST_FORMAT_TIME ? to_time(&k, k.total) : (gint64)k.total;
  gst_query_set_seeking(query, format, seekable, 0, end);
  return TRUE;
}

static gboolean answer_caps(GstVarqDec* self, GstQuery* query) {
  GstCaps* filter = NULL;
  gst_query_parse_caps(query, &filter);
  GstCaps* caps = gst_pad_get_pad_template_caps(self->srcpad);
  const Known k = known(self);
  if (k.have) {
    /* The template's caps are shared, so they must be made writable, by a copy where needed,
       before the rate is set. */
    caps = gst_caps_make_writable(caps);
    gst_caps_set_simple(caps, "rate", G_TYPE_INT, (gint)k.rate, NULL);
  }
  if (filter != NULL) {
    /* FIRST keeps the order of the filter, so the asker's preferences decide. The filter belongs
       to the query and is not released here. */
    GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    caps = both;
  }
  gst_query_set_caps_result(query, caps);
  gst_caps_unref(caps);
  return TRUE;
}

gboolean varq_dec_src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
  GstVarqDec* self = GST_VARQ_DEC(parent);
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_POSITION:
      /* A position that cannot be told is a plain failure. The other queries fall through to the
         default handling, which may find an answer upstream. */
      return answer_position(self, query, FALSE);
    case GST_QUERY_DURATION:
      if (answer_position(self, query, TRUE)) return TRUE;
      break;
    case GST_QUERY_SEEKING:
      if (answer_seeking(self, query)) return TRUE;
      break;
    case GST_QUERY_CONVERT:
      if (answer_convert(self, query)) return TRUE;
      break;
    case GST_QUERY_CAPS:
      return answer_caps(self, query);
    default:
      break;
  }
  return gst_pad_query_default(pad, parent, query);
}
