/* GStreamer tags from a Varq stream: its APE or ID3v1 items, the cover art of its APE tag, an
 * ID3v2 tag in front and the header's gains. */
#ifndef VARQ_GST_TAGS_H
#define VARQ_GST_TAGS_H

#include <gst/gst.h>
#include <varq/varq.h>

G_BEGIN_DECLS

/* Length of the ID3v2 tag whose 10-byte header is at h, 0 when it is none (or its size bytes
 * are not synchsafe). */
guint32 varq_tags_id3v2_length(const guint8* h);

/* How many bytes at the end of the input the tags take (an APE tag, an ID3v1 tag behind it),
 * from the last n bytes of the input at end; may be more than n for a large APE tag. */
guint64 varq_tags_trailer_size(const guint8* end, gsize n);

/* The file's text tags (title, artist, ..., the rest as extended comments) and the cover art of
 * the APE tag found in tail, the input's last bytes (NULL: no images). A new list owned by the
 * caller, empty when the input could not seek to the tags. */
GstTagList* varq_tags_from_file(const varq_decoder* dec, GBytes* tail);

/* Adds the items of an ID3v2 tag (data from its first byte) that tags does not have yet. */
void varq_tags_add_id3v2(GstTagList* tags, const guint8* data, gsize n);

/* Codec, bit rate (bit/s, 0 for none) and the replay-gain tags from the header's title and
 * album gains and peaks. A new list owned by the caller. */
GstTagList* varq_tags_from_header(const varq_info* info, guint bitrate);

G_END_DECLS

#endif
