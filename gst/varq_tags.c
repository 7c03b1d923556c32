/*
 * Turns the metadata of a Varq stream into GStreamer tag lists. Tag items go through add_item,
 * which looks the key up in a table and lets add_known convert the text by its kind; what has no
 * entry or can't be converted is kept as an extended comment. Pictures come from the raw bytes at
 * the end of the file, ID3v2 tags go through the library's parser, and replay-gain values come
 * from the stream header. The functions that build a list hand it to the caller, who must unref
 * it.
 */
#include "varq_tags.h"

#include <gst/tag/tag.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "varq_ape.h"

/* Peaks are stored on the 16-bit scale; replay-gain peaks are linear with 1.0 at full scale. */
#define VARQ_FULL_SCALE 32767.0

/* Selects how add_known reads the text of an item. A converter that returns FALSE has added
   nothing, and add_item then keeps the text in another form. */
typedef enum { TEXT, NUMBER_OF, DATE, DOUBLE, LANGUAGE } Kind;

typedef struct {
  const char* key;
  Kind kind;
  const char* tag;
  const char* count_tag; /* NUMBER_OF: for "3/12" */
} ItemTag;

/* Every APE key GStreamer has a tag for, with the spellings taggers use. */
static const ItemTag kItemTags[] = {
    {"Title", TEXT, GST_TAG_TITLE, NULL},
    {"Artist", TEXT, GST_TAG_ARTIST, NULL},
    {"Album", TEXT, GST_TAG_ALBUM, NULL},
    {"Album Artist", TEXT, GST_TAG_ALBUM_ARTIST, NULL},
    {"AlbumArtist", TEXT, GST_TAG_ALBUM_ARTIST, NULL},
    {"Genre", TEXT, GST_TAG_GENRE, NULL},
    {"Comment", TEXT, GST_TAG_COMMENT, NULL},
    {"Composer", TEXT, GST_TAG_COMPOSER, NULL},
    {"Conductor", TEXT, GST_TAG_CONDUCTOR, NULL},
    {"Performer", TEXT, GST_TAG_PERFORMER, NULL},
    {"Copyright", TEXT, GST_TAG_COPYRIGHT, NULL},
    {"Publisher", TEXT, GST_TAG_PUBLISHER, NULL},
    {"Label", TEXT, GST_TAG_ORGANIZATION, NULL},
    {"ISRC", TEXT, GST_TAG_ISRC, NULL},
    {"Lyrics", TEXT, GST_TAG_LYRICS, NULL},
    {"Abstract", TEXT, GST_TAG_DESCRIPTION, NULL},
    {"Record Location", TEXT, GST_TAG_GEO_LOCATION_NAME, NULL},
    {"Encoded By", TEXT, GST_TAG_ENCODED_BY, NULL},
    {"Encoder", TEXT, GST_TAG_ENCODER, NULL},
    {"Grouping", TEXT, GST_TAG_GROUPING, NULL},
    {"Keywords", TEXT, GST_TAG_KEYWORDS, NULL},
    {"Related", TEXT, GST_TAG_HOMEPAGE, NULL},
    {"Artist Sort", TEXT, GST_TAG_ARTIST_SORTNAME, NULL},
    {"Album Sort", TEXT, GST_TAG_ALBUM_SORTNAME, NULL},
    {"Title Sort", TEXT, GST_TAG_TITLE_SORTNAME, NULL},
    {"MUSICBRAINZ_TRACKID", TEXT, GST_TAG_MUSICBRAINZ_TRACKID, NULL},
    {"MUSICBRAINZ_ARTISTID", TEXT, GST_TAG_MUSICBRAINZ_ARTISTID, NULL},
    {"MUSICBRAINZ_ALBUMID", TEXT, GST_TAG_MUSICBRAINZ_ALBUMID, NULL},
    {"MUSICBRAINZ_ALBUMARTISTID", TEXT, GST_TAG_MUSICBRAINZ_ALBUMARTISTID, NULL},
    {"Track", NUMBER_OF, GST_TAG_TRACK_NUMBER, GST_TAG_TRACK_COUNT},
    {"Disc", NUMBER_OF, GST_TAG_ALBUM_VOLUME_NUMBER, GST_TAG_ALBUM_VOLUME_COUNT},
    {"Year", DATE, GST_TAG_DATE_TIME, NULL},
    {"Record Date", DATE, GST_TAG_DATE_TIME, NULL},
    {"BPM", DOUBLE, GST_TAG_BEATS_PER_MINUTE, NULL},
    {"REPLAYGAIN_TRACK_GAIN", DOUBLE, GST_TAG_TRACK_GAIN, NULL},
    {"REPLAYGAIN_TRACK_PEAK", DOUBLE, GST_TAG_TRACK_PEAK, NULL},
    {"REPLAYGAIN_ALBUM_GAIN", DOUBLE, GST_TAG_ALBUM_GAIN, NULL},
    {"REPLAYGAIN_ALBUM_PEAK", DOUBLE, GST_TAG_ALBUM_PEAK, NULL},
    {"Language", LANGUAGE, GST_TAG_LANGUAGE_CODE, NULL},
};

/* "7" or "7/12". */
static gboolean add_number_of(GstTagList* tags, const ItemTag* t, const char* value) {
  char* end = NULL;
  const unsigned long number = strtoul(value, &end, 10);
  /* No digits, a zero or a number too large for guint is refused, so "A1" as a track ends up in
     the extended comment "Track=A1". */
  if (end == value || number == 0 || number > G_MAXUINT) return FALSE;
  /* The cast matters: the variadic call reads a guint, and an unsigned long may be wider. */
  gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, t->tag, (guint)number, NULL);
  if (*end == '/') {
    const char* count_text = end + 1;
    const unsigned long count = strtoul(count_text, &end, 10);
    /* A bad count doesn't spoil the number: "7/" and "7/0" set track 7 without a count and still
       return TRUE. */
    if (end != count_text && count > 0 && count <= G_MAXUINT)
      gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, t->count_tag, (guint)count, NULL);
  }
  return TRUE;
}

static gboolean add_date(GstTagList* tags, const char* value) {
  /* Accepts partial dates such as "2004" or "2004-05"; other text gives NULL and falls back to the
     extended comment. */
  GstDateTime* date = gst_date_time_new_from_iso8601_string(value);
  if (date == NULL) return FALSE;
  /* Year and Record Date share this tag, so when a file has both, the later item replaces the
     earlier. */
  gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_DATE_TIME, date, NULL);
  gst_date_time_unref(date);
  return TRUE;
}

/* "-6.50 dB", "0.716", "120": a number in C notation, whatever the locale. */
static gboolean add_double(GstTagList* tags, const char* tag, const char* value) {
  char* end = NULL;
  const gdouble x = g_ascii_strtod(value, &end);
  /* Text after the number is ignored, so "-6.50 dB" gives -6.5. The finite test is needed because
     strtod also accepts "inf" and "nan". */
  if (end == value || !isfinite(x)) return FALSE;
  gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, tag, x, NULL);
  return TRUE;
}

static gboolean add_language(GstTagList* tags, const char* value) {
  /* Maps ISO 639 codes to the two-letter form, "deu" to "de". A name such as "German" is no code
     and is stored as the language name, so nothing is refused here. */
  const gchar* code = gst_tag_get_language_code_iso_639_1(value);
  if (code != NULL)
    gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, GST_TAG_LANGUAGE_CODE, code, NULL);
  else
    gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, GST_TAG_LANGUAGE_NAME, value, NULL);
  return TRUE;
}

static gboolean add_known(GstTagList* tags, const ItemTag* t, const char* value) {
  switch (t->kind) {
    case TEXT:
      gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, t->tag, value, NULL);
      return TRUE;
    case NUMBER_OF:
      return add_number_of(tags, t, value);
    case DATE:
      return add_date(tags, value);
    case DOUBLE:
      return add_double(tags, t->tag, value);
    case LANGUAGE:
      return add_language(tags, value);
  }
  return FALSE;
}

static void add_item(GstTagList* tags, const char* key, const char* value) {
  /* String tags must be valid UTF-8, and the key can end up in one through the extended comment,
     so both are checked. Empty values are dropped. */
  if (value == NULL || value[0] == '\0' || !g_utf8_validate(value, -1, NULL) ||
      !g_utf8_validate(key, -1, NULL))
    return;
  /* Each key stands once in the table, so after a failed conversion the loop finds no other match
     and runs on to the fallback. */
  for (size_t i = 0; i < G_N_ELEMENTS(kItemTags); ++i)
    if (g_ascii_strcasecmp(key, kItemTags[i].key) == 0 && add_known(tags, &kItemTags[i], value))
      return;
  GST_LOG("APE item %s as an extended comment", key);
  char* text = g_strdup_printf("%s=%s", key, value);
  gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, GST_TAG_EXTENDED_COMMENT, text, NULL);
  g_free(text);
}

/* Reads 10 bytes at h, which the caller must supply. Returns the length of the whole tag, or 0
   when h doesn't start a tag of version 1 to 4 with a well-formed size. */
guint32 varq_tags_id3v2_length(const guint8* h) {
  if (memcmp(h, "ID3", 3) != 0 || h[3] < 1 || h[3] > 4) return 0;
  guint32 size = 0;
  for (int i = 6; i < 10; ++i) {
    /* Each size byte carries seven bits and a clear top bit. The bytes 0, 0, 2, 1 give 2 * 128 + 1
       = 257, so the tag takes 267 bytes, or 277 with a footer. */
    if (h[i] & 0x80) return 0;
    size = size << 7 | h[i];
  }
  return 10 + size + ((h[5] & 0x10) ? 10 : 0);
}

guint64 varq_tags_trailer_size(const guint8* end, gsize n) {
  return varq_ape_trailer_size(end, n);
}

GstTagList* varq_tags_from_file(const varq_decoder* dec, GBytes* tail) {
  GstTagList* tags = gst_tag_list_new_empty();
  const int count = varq_tag_count(dec);
  for (int i = 0; i < count; ++i) {
    const char* key = NULL;
    const char* value = NULL;
    if (varq_tag_at(dec, i, &key, &value) != 0 || key == NULL || value == NULL) continue;
    /* Each value of a multi-value item on its own. */
    const int values = varq_tag_value_count(dec, key);
    for (int v = 0; v < values; ++v) add_item(tags, key, varq_tag_value(dec, key, v));
    /* Without a count of separate values, the item's text is added whole. */
    if (values <= 0) add_item(tags, key, value);
  }
  /* A null tail just means no pictures; the text items don't depend on it. */
  if (tail != NULL) {
    gsize n = 0;
    const guint8* end = g_bytes_get_data(tail, &n);
    varq_ape_add_images(tags, end, n);
  }
  return tags;
}

void varq_tags_add_id3v2(GstTagList* tags, const guint8* data, gsize n) {
  /* The parser wants a buffer, so the bytes are copied; data need not outlive this call. */
  GstBuffer* buf = gst_buffer_new_memdup(data, n);
  GstTagList* id3 = gst_tag_list_from_id3v2_tag(buf);
  gst_buffer_unref(buf);
  if (id3 == NULL) return;
  GST_DEBUG("ID3v2 tag of %" G_GSIZE_FORMAT " bytes: %" GST_PTR_FORMAT, n, id3);
  /* KEEP lets tags already in the list win, so the ID3v2 tag fills only the gaps. Call this after
     the list has its preferred tags. */
  gst_tag_list_insert(tags, id3, GST_TAG_MERGE_KEEP);
  gst_tag_list_unref(id3);
}

GstTagList* varq_tags_from_header(const varq_info* info, guint bitrate) {
  GstTagList* tags = gst_tag_list_new_empty();
  gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_AUDIO_CODEC, "Varq", NULL);
  /* A bitrate of 0 stands for unknown and is left out. */
  if (bitrate > 0) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_BITRATE, bitrate, NULL);
  /* A stream that was never measured has zero gains and peaks; it gets no replay-gain tags,
   * so that players fall back to their own default instead of a claimed silence peak. */
  if (info->title_gain_centibels != 0 || info->title_peak != 0)
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TRACK_GAIN,
                     info->title_gain_centibels / 100.0, GST_TAG_TRACK_PEAK,
                     info->title_peak / VARQ_FULL_SCALE, NULL);
  if (info->album_gain_centibels != 0 || info->album_peak != 0)
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_ALBUM_GAIN,
                     info->album_gain_centibels / 100.0, GST_TAG_ALBUM_PEAK,
                     info->album_peak / VARQ_FULL_SCALE, NULL);
  return tags;
}
