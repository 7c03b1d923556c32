#include "varq_tags.h"

#include <stdlib.h>
#include <string.h>

/* Peaks are stored on the 16-bit scale; replay-gain peaks are linear with 1.0 at full scale. */
#define VARQ_FULL_SCALE 32767.0

typedef struct {
  const char* key;
  const char* tag;
} TextTag;

static const TextTag kTextTags[] = {
    {"Title", GST_TAG_TITLE}, {"Artist", GST_TAG_ARTIST},   {"Album", GST_TAG_ALBUM},
    {"Genre", GST_TAG_GENRE}, {"Comment", GST_TAG_COMMENT},
};

/* "7" or "7/12". */
static gboolean add_track(GstTagList* tags, const char* value) {
  char* end = NULL;
  const unsigned long number = strtoul(value, &end, 10);
  if (end == value || number == 0 || number > G_MAXUINT) return FALSE;
  gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TRACK_NUMBER, (guint)number, NULL);
  if (*end == '/') {
    const char* count_text = end + 1;
    const unsigned long count = strtoul(count_text, &end, 10);
    if (end != count_text && count > 0 && count <= G_MAXUINT)
      gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TRACK_COUNT, (guint)count, NULL);
  }
  return TRUE;
}

static gboolean add_date(GstTagList* tags, const char* value) {
  GstDateTime* date = gst_date_time_new_from_iso8601_string(value);
  if (date == NULL) return FALSE;
  gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_DATE_TIME, date, NULL);
  gst_date_time_unref(date);
  return TRUE;
}

static void add_item(GstTagList* tags, const char* key, const char* value) {
  if (value[0] == '\0' || !g_utf8_validate(value, -1, NULL) || !g_utf8_validate(key, -1, NULL))
    return;
  for (size_t i = 0; i < G_N_ELEMENTS(kTextTags); ++i) {
    if (g_ascii_strcasecmp(key, kTextTags[i].key) == 0) {
      gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, kTextTags[i].tag, value, NULL);
      return;
    }
  }
  if (g_ascii_strcasecmp(key, "Track") == 0 && add_track(tags, value)) return;
  if (g_ascii_strcasecmp(key, "Year") == 0 && add_date(tags, value)) return;
  char* text = g_strdup_printf("%s=%s", key, value);
  gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, GST_TAG_EXTENDED_COMMENT, text, NULL);
  g_free(text);
}

GstTagList* varq_tags_from_file(const varq_decoder* dec) {
  GstTagList* tags = gst_tag_list_new_empty();
  gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
  const int count = varq_tag_count(dec);
  for (int i = 0; i < count; ++i) {
    const char* key = NULL;
    const char* value = NULL;
    if (varq_tag_at(dec, i, &key, &value) == 0 && key != NULL && value != NULL)
      add_item(tags, key, value);
  }
  return tags;
}

GstTagList* varq_tags_from_header(const varq_info* info) {
  GstTagList* tags = gst_tag_list_new_empty();
  char* codec = g_strdup_printf("Varq, stream version %u", info->stream_version);
  gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_AUDIO_CODEC, codec, NULL);
  g_free(codec);
  if (info->bitrate_kbps > 0 && info->bitrate_kbps < 1e6)
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_BITRATE,
                     (guint)(info->bitrate_kbps * 1000 + 0.5), NULL);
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
