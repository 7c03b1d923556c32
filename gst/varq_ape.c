/*
 * Finds an APE tag in the last bytes of an input, reports how much room the trailing tags take and
 * turns cover-art items into image tags. Both public functions locate the footer first, looking in
 * front of an ID3v1 tag if there is one. The pictures are then reached by stepping back from the
 * footer to the first item and walking forward, with each length checked against the footer before
 * it is used.
 */
#include "varq_ape.h"

#include <gst/tag/tag.h>
#include <string.h>

#define APE_FOOTER 32
#define ID3V1_SIZE 128
#define APE_HAS_HEADER 0x80000000u
#define APE_ITEM_BINARY 1u

/* Put together byte by byte, so neither the alignment of p nor the byte order of the host matters. */
static guint32 le32(const guint8* p) {
  return (guint32)p[0] | (guint32)p[1] << 8 | (guint32)p[2] << 16 | (guint32)p[3] << 24;
}

/* Here and below, `end` is the start of the last n bytes, not their end; the input ends at end +
   n. */
static gboolean has_id3v1(const guint8* end, gsize n) {
  return n >= ID3V1_SIZE && memcmp(end + n - ID3V1_SIZE, "TAG", 3) == 0;
}

/* The APE footer among the last n bytes, or NULL. */
static const guint8* footer_of(const guint8* end, gsize n) {
  const gsize behind = has_id3v1(end, n) ? ID3V1_SIZE : 0;
  /* Needs 32 bytes, or 160 with an ID3v1 tag behind; checked before the pointer is formed. */
  if (n < behind + APE_FOOTER) return NULL;
  const guint8* f = end + n - behind - APE_FOOTER;
  return memcmp(f, "APETAGEX", 8) == 0 ? f : NULL;
}

/* Size of the tag the footer closes, header included. */
static guint64 tag_size(const guint8* footer) {
  /* The size field counts the items and the footer but not the header. A field of 232 gives 232
     bytes, or 264 when the flag says that a header is present. */
  return (guint64)le32(footer + 12) + ((le32(footer + 20) & APE_HAS_HEADER) ? APE_FOOTER : 0);
}

guint64 varq_ape_trailer_size(const guint8* end, gsize n) {
  const guint64 id3 = has_id3v1(end, n) ? ID3V1_SIZE : 0;
  const guint8* footer = footer_of(end, n);
  return id3 + (footer != NULL ? tag_size(footer) : 0);
}

typedef struct {
  const char* key;
  GstTagImageType type; /* GST_TAG_IMAGE_TYPE_NONE: a preview image */
} Picture;

/* The cover-art keys of APE taggers, after the ID3v2 picture types they copy. */
static const Picture kPictures[] = {
    {"Cover Art (Other)", GST_TAG_IMAGE_TYPE_UNDEFINED},
    {"Cover Art (Icon)", GST_TAG_IMAGE_TYPE_NONE},
    {"Cover Art (Other Icon)", GST_TAG_IMAGE_TYPE_NONE},
    {"Cover Art (Front)", GST_TAG_IMAGE_TYPE_FRONT_COVER},
    {"Cover Art (Back)", GST_TAG_IMAGE_TYPE_BACK_COVER},
    {"Cover Art (Leaflet)", GST_TAG_IMAGE_TYPE_LEAFLET_PAGE},
    {"Cover Art (Media)", GST_TAG_IMAGE_TYPE_MEDIUM},
    {"Cover Art (Lead Artist)", GST_TAG_IMAGE_TYPE_LEAD_ARTIST},
    {"Cover Art (Artist)", GST_TAG_IMAGE_TYPE_ARTIST},
    {"Cover Art (Conductor)", GST_TAG_IMAGE_TYPE_CONDUCTOR},
    {"Cover Art (Band)", GST_TAG_IMAGE_TYPE_BAND_ORCHESTRA},
    {"Cover Art (Composer)", GST_TAG_IMAGE_TYPE_COMPOSER},
    {"Cover Art (Lyricist)", GST_TAG_IMAGE_TYPE_LYRICIST},
    {"Cover Art (Recording Location)", GST_TAG_IMAGE_TYPE_RECORDING_LOCATION},
    {"Cover Art (During Recording)", GST_TAG_IMAGE_TYPE_DURING_RECORDING},
    {"Cover Art (During Performance)", GST_TAG_IMAGE_TYPE_DURING_PERFORMANCE},
    {"Cover Art (Video Capture)", GST_TAG_IMAGE_TYPE_VIDEO_CAPTURE},
    {"Cover Art (Fish)", GST_TAG_IMAGE_TYPE_FISH},
    {"Cover Art (Illustration)", GST_TAG_IMAGE_TYPE_ILLUSTRATION},
    {"Cover Art (Band Logotype)", GST_TAG_IMAGE_TYPE_BAND_ARTIST_LOGO},
    {"Cover Art (Publisher Logotype)", GST_TAG_IMAGE_TYPE_PUBLISHER_STUDIO_LOGO},
};

static const Picture* picture_of(const char* key) {
  for (size_t i = 0; i < G_N_ELEMENTS(kPictures); ++i)
    if (g_ascii_strcasecmp(key, kPictures[i].key) == 0) return &kPictures[i];
  return NULL;
}

/* Taggers write "file name\0image"; some write the image alone. */
static const guint8* image_start(const guint8* value, gsize size) {
  static const guint8 kJpeg[] = {0xFF, 0xD8, 0xFF};
  static const guint8 kPng[] = {0x89, 'P', 'N', 'G'};
  /* Tested before the search for a zero byte: image data holds zeros of its own, and a bare image
     would be cut at the first one. */
  if ((size >= 3 && memcmp(value, kJpeg, 3) == 0) || (size >= 4 && memcmp(value, kPng, 4) == 0))
    return value;
  const guint8* nul = memchr(value, 0, size);
  return nul != NULL ? nul + 1 : value;
}

static void add_picture(GstTagList* tags, const Picture* p, const guint8* value, gsize size) {
  const guint8* image = image_start(value, size);
  /* Zero when nothing follows the file name; such an item is dropped like an unknown image. */
  const gsize n = size - (gsize)(image - value);
  GstSample* sample = n > 0 ? gst_tag_image_data_to_image_sample(image, (guint)n, p->type) : NULL;
  if (sample == NULL) {
    GST_DEBUG("APE item %s holds no image we know", p->key);
    return;
  }
  const char* tag = p->type == GST_TAG_IMAGE_TYPE_NONE ? GST_TAG_PREVIEW_IMAGE : GST_TAG_IMAGE;
  gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, tag, sample, NULL);
  /* The list holds its own reference to the sample, so ours is given back. */
  gst_sample_unref(sample);
}

void varq_ape_add_images(GstTagList* tags, const guint8* end, gsize n) {
  const guint8* footer = footer_of(end, n);
  if (footer == NULL) return;
  const guint64 items_size = le32(footer + 12);
  const guint32 count = le32(footer + 16);
  /* A field below 32 would wrap in the subtraction. Items that begin before the supplied bytes
     can't be reached, so such a tag yields no pictures. */
  if (items_size < APE_FOOTER || items_size - APE_FOOTER > (guint64)(footer - end)) return;
  const guint8* p = footer - (items_size - APE_FOOTER);
  /* An item takes at least 9 bytes: 4 of size, 4 of flags and the zero that ends the key. The
     count alone can't be relied on to stop before the footer. */
  for (guint32 i = 0; i < count && footer - p >= 9; ++i) {
    const guint32 size = le32(p);
    const guint32 flags = le32(p + 4);
    const guint8* key = p + 8;
    const guint8* key_end = memchr(key, 0, (gsize)(footer - key));
    /* The key must end before the footer and the value must fit in what remains; otherwise the
       next item can't be found, and the walk ends with the pictures added so far. */
    if (key_end == NULL || size > (guint64)(footer - key_end - 1)) return;
    const guint8* value = key_end + 1;
    const Picture* picture = picture_of((const char*)key);
    /* Bits 1 and 2 of the flags give the kind of the value: 0 is text, 1 is binary. */
    if (((flags >> 1) & 3) == APE_ITEM_BINARY && picture != NULL)
      add_picture(tags, picture, value, size);
    p = value + size;
  }
}
