/* Type detection of Varq streams, at the start of the data or behind ID3 version 2 tags. */
#include "varq_typefind.h"

#include <string.h>

#define VARQ_CAPS "audio/x-varq"

/* Length of an ID3v2 tag from its 10-byte header, 0 when the size bytes are not synchsafe. */
static guint32 id3v2_length(const guint8* h) {
  guint32 size = 0;
  for (int i = 6; i < 10; ++i) {
    if (h[i] & 0x80) return 0;
    size = size << 7 | h[i];
  }
  return 10 + size + ((h[5] & 0x10) ? 10 : 0);
}

static gboolean is_id3v2(const guint8* h) {
  return memcmp(h, "ID3", 3) == 0 && h[3] >= 1 && h[3] <= 4;
}

/* How sure the header at offset makes us; 0 for none. */
static guint header_probability(GstTypeFind* tf, guint64 offset) {
  const guint8* h = gst_type_find_peek(tf, offset, 8);
  if (h == NULL) return 0;
  if (memcmp(h, "VQX", 3) == 0) {
    /* The version 7 header has a 32-bit frame count behind the magic. */
    return (h[3] == 0x07 || h[3] == 0x17) ? GST_TYPE_FIND_MAXIMUM : 0;
  }
  const guint32 w = (guint32)h[0] | (guint32)h[1] << 8 | (guint32)h[2] << 16 | (guint32)h[3] << 24;
  const guint version = (w >> 11) & 1023;
  if (version < 4 || version > 6) return 0;
  /* Ten bits of version are a weak mark: also ask for frames, and for the block size that
   * every such stream has. */
  const guint block_size = w & 63;
  const guint32 w2 = (guint32)h[4] | (guint32)h[5] << 8 | (guint32)h[6] << 16 | (guint32)h[7] << 24;
  const guint32 frames = version == 4 ? w2 >> 16 : w2;
  if (block_size == 0 || frames == 0) return 0;
  return GST_TYPE_FIND_LIKELY;
}

static void varq_type_find(GstTypeFind* tf, gpointer user) {
  (void)user;
  guint64 offset = 0;
  /* Taggers may stack more than one ID3v2 tag in front; a few are enough. */
  for (int tags = 0; tags < 4; ++tags) {
    const guint8* h = gst_type_find_peek(tf, offset, 10);
    if (h == NULL || !is_id3v2(h)) break;
    const guint32 length = id3v2_length(h);
    if (length == 0) return;
    offset += length;
  }
  guint probability = header_probability(tf, offset);
  if (probability == 0) return;
  /* Behind an ID3v2 tag only the version 7 magic is strong enough to speak before the tag's
   * own type finder; the weaker old headers are left to a tag demuxer. */
  if (offset > 0 && probability < GST_TYPE_FIND_MAXIMUM) probability = GST_TYPE_FIND_POSSIBLE;
  GstCaps* caps = gst_caps_new_empty_simple(VARQ_CAPS);
  gst_type_find_suggest(tf, probability, caps);
  gst_caps_unref(caps);
}

gboolean varq_typefind_register(GstPlugin* plugin) {
  GstCaps* caps = gst_caps_new_empty_simple(VARQ_CAPS);
  /* Above the ID3v2 type finder, so that a version 7 stream behind such a tag is found
   * without a tag demuxer. */
  const gboolean ok = gst_type_find_register(plugin, "audio/x-varq", GST_RANK_PRIMARY + 110,
                                             varq_type_find, "vrq", caps, NULL, NULL);
  gst_caps_unref(caps);
  return ok;
}
