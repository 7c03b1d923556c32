/* Type detection of Varq streams, at the start of the data or behind ID3 version 2 tags.
 *
 * Only the version 7 header has a magic word. The older headers are ten bits of version among
 * free fields, which text matches often, so they are believed only when the first frames behind
 * them parse to exactly the sizes their length fields give. */
#include "varq_typefind.h"

#include <string.h>
#include <varq/varq.h>

#include "varq_tags.h"

GST_DEBUG_CATEGORY_STATIC(varq_typefind_debug);
#define GST_CAT_DEFAULT varq_typefind_debug

#define VARQ_CAPS "audio/x-varq"
#define VARQ_EXTENSIONS "vrq,vqp,vqx"

/* How much of the stream the frame check looks at: some dozens of frames at usual rates. */
#define CHECK_BYTES (32 * 1024)
#define FRAME_SAMPLES 1152
#define FILTER_DELAY 481
/* Length fields whose blocks must parse to their stated size for a strong verdict. */
#define BLOCKS_FOR_MAXIMUM 3

static guint32 le32(const guint8* p) {
  return (guint32)p[0] | (guint32)p[1] << 8 | (guint32)p[2] << 16 | (guint32)p[3] << 24;
}

/* What the header says before any frame is looked at. */
typedef struct {
  gboolean v7;
  guint block_size;  /* frames per length field */
  guint64 frames;    /* frames the header announces */
  guint header_bits; /* where the first length field starts */
} Header;

static gboolean read_header(const guint8* h, Header* out) {
  if (memcmp(h, "VQX", 3) == 0) {
    if (h[3] != 0x07 && h[3] != 0x17) return FALSE;
    /* A band index above 31 is never written. */
    if ((h[11] & 63) > 31) return FALSE;
    *out = (Header){TRUE, 1, le32(h + 4), 200};
    return TRUE;
  }
  const guint32 w = le32(h);
  const guint version = (w >> 11) & 1023;
  if (version < 4 || version > 6) return FALSE;
  const guint32 w2 = le32(h + 4);
  *out = (Header){FALSE, w & 63, version == 4 ? w2 >> 16 : w2, version == 4 ? 48 : 64};
  return out->block_size != 0 && out->frames != 0;
}

/* Fewer bits than this cannot hold a frame: a length field share and one index per band. */
static gboolean frames_fit(const Header* h, guint64 bytes_behind) {
  if (h->v7 || bytes_behind == 0) return TRUE;
  const guint64 min_bits = 16 + 20 / h->block_size;
  return h->frames <= bytes_behind * 8 / min_bits + 1;
}

typedef struct {
  const guint8* data;
  size_t size;
  size_t at;
} Memory;

static size_t memory_read(void* user, void* out, size_t n) {
  Memory* m = user;
  const size_t k = MIN(n, m->size - m->at);
  memcpy(out, m->data + m->at, k);
  m->at += k;
  return k;
}

/* Length fields behind the header whose blocks the decoder found consistent, counted from the
 * samples it gave (a block's samples come out only once its size matched). complete is set when
 * the data ran to the stream's announced end without a fault. */
static guint checked_blocks(const guint8* data, size_t size, const Header* h, gboolean* complete) {
  Memory m = {data, size, 0};
  const varq_io io = {memory_read, NULL, NULL, NULL};
  varq_decoder* dec = varq_open_io(&io, &m, NULL);
  *complete = FALSE;
  if (dec == NULL) return 0;
  varq_info info;
  const guint64 total = varq_get_info(dec, &info) == 0 ? info.total_samples : 0;
  const guint64 block_samples = (guint64)h->block_size * FRAME_SAMPLES;
  const guint64 enough = BLOCKS_FOR_MAXIMUM * block_samples - FILTER_DELAY;
  /* A header that was never completed announces no samples; its frames still count. */
  const guint64 want = total > 0 ? MIN(total, enough) : enough;
  gint16 pcm[2 * FRAME_SAMPLES];
  guint64 got = 0;
  long n = 1;
  while (got < want && n > 0) {
    n = varq_read_s16(dec, pcm, (long)MIN((guint64)FRAME_SAMPLES, want - got));
    if (n > 0) got += (guint64)n;
  }
  varq_close(dec);
  *complete = got == total && total > 0;
  return (guint)((got + FILTER_DELAY) / block_samples);
}

/* The start of the data at offset: as much as the check wants, less near the end. */
static const guint8* peek_some(GstTypeFind* tf, guint64 offset, size_t* size) {
  const guint64 length = gst_type_find_get_length(tf);
  size_t want = CHECK_BYTES;
  if (length > offset && length - offset < want) want = (size_t)(length - offset);
  for (; want >= 8; want /= 2) {
    const guint8* p = gst_type_find_peek(tf, offset, (guint)want);
    if (p != NULL) {
      *size = want;
      return p;
    }
  }
  return NULL;
}

/* How sure the stream at offset makes us; 0 for not at all. */
static guint stream_probability(GstTypeFind* tf, guint64 offset) {
  size_t size = 0;
  const guint8* data = peek_some(tf, offset, &size);
  Header h;
  if (data == NULL || size < 12 || !read_header(data, &h)) return 0;
  const guint64 length = gst_type_find_get_length(tf);
  if (!frames_fit(&h, length > offset ? length - offset : 0)) {
    GST_LOG("%" G_GUINT64_FORMAT " frames cannot fit in the data", h.frames);
    return 0;
  }
  if (size * 8 < h.header_bits + 20) {
    /* Nothing behind the header to check: the magic alone may speak, weakly. */
    return h.v7 ? GST_TYPE_FIND_POSSIBLE : 0;
  }
  gboolean complete = FALSE;
  const guint blocks = checked_blocks(data, size, &h, &complete);
  GST_DEBUG("version %s header at %" G_GUINT64_FORMAT ": %u blocks check out%s", h.v7 ? "7" : "4-6",
            offset, blocks, complete ? ", to the end" : "");
  if (blocks >= BLOCKS_FOR_MAXIMUM) return GST_TYPE_FIND_MAXIMUM;
  if (blocks > 0 || complete) return GST_TYPE_FIND_LIKELY;
  /* A version 7 header with a damaged or cut first frame is still a Varq stream, which the
   * decoder will name as such. */
  return h.v7 ? GST_TYPE_FIND_POSSIBLE : 0;
}

static void varq_type_find(GstTypeFind* tf, gpointer user) {
  (void)user;
  guint64 offset = 0;
  /* Taggers may stack more than one ID3v2 tag in front; a few are enough. */
  for (int tags = 0; tags < 4; ++tags) {
    const guint8* h = gst_type_find_peek(tf, offset, 10);
    if (h == NULL || memcmp(h, "ID3", 3) != 0) break;
    const guint32 length = varq_tags_id3v2_length(h);
    if (length == 0) return;
    offset += length;
  }
  const guint probability = stream_probability(tf, offset);
  if (probability == 0) return;
  GST_INFO("Varq stream at %" G_GUINT64_FORMAT ", probability %u", offset, probability);
  GstCaps* caps = gst_caps_new_empty_simple(VARQ_CAPS);
  gst_type_find_suggest(tf, probability, caps);
  gst_caps_unref(caps);
}

gboolean varq_typefind_register(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(varq_typefind_debug, "varqtypefind", 0, "Varq type detection");
  GstCaps* caps = gst_caps_new_empty_simple(VARQ_CAPS);
  /* Behind an ID3v2 tag the tag's own type finder speaks first and a tag demuxer hands the
   * rest back to type detection, as for the other formats. */
  const gboolean ok = gst_type_find_register(plugin, "audio/x-varq", GST_RANK_SECONDARY,
                                             varq_type_find, VARQ_EXTENSIONS, caps, NULL, NULL);
  gst_caps_unref(caps);
  return ok;
}
