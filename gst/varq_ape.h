/* The parts of an APE tag that the library does not give: where it starts, and its pictures. */
#ifndef VARQ_GST_APE_H
#define VARQ_GST_APE_H

#include <gst/gst.h>

G_BEGIN_DECLS

/* Bytes that an APE tag and an ID3v1 tag take at the end of the input, from its last n bytes
 * at end (0 when there are none); may exceed n. */
guint64 varq_ape_trailer_size(const guint8* end, gsize n);

/* Adds the cover-art items of the APE tag at the end of the n bytes at end as image tags. */
void varq_ape_add_images(GstTagList* tags, const guint8* end, gsize n);

G_END_DECLS

#endif
