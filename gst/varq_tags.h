/* GStreamer tags from a Varq decoder: the stream's APE or ID3v1 items and the header's gains. */
#ifndef VARQ_GST_TAGS_H
#define VARQ_GST_TAGS_H

#include <gst/gst.h>
#include <varq/varq.h>

G_BEGIN_DECLS

/* The file's text tags (title, artist, ..., the rest as extended comments), of global scope;
 * empty when the input could not seek to them. A new list owned by the caller. */
GstTagList* varq_tags_from_file(const varq_decoder* dec);

/* Codec, bit rate and the replay-gain tags from the header's title and album gains and peaks,
 * of stream scope. A new list owned by the caller. */
GstTagList* varq_tags_from_header(const varq_info* info);

G_END_DECLS

#endif
