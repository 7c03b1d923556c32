/* Type detection of Varq streams for decodebin and playbin. */
#ifndef VARQ_GST_TYPEFIND_H
#define VARQ_GST_TYPEFIND_H

#include <gst/gst.h>

G_BEGIN_DECLS

gboolean varq_typefind_register(GstPlugin* plugin);

G_END_DECLS

#endif
