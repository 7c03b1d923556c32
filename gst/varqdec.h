/* varqdec: decodes audio/x-varq into interleaved stereo PCM (S16LE, or F32LE when asked). */
#ifndef VARQ_GST_VARQDEC_H
#define VARQ_GST_VARQDEC_H

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_VARQ_DEC (gst_varq_dec_get_type())
G_DECLARE_FINAL_TYPE(GstVarqDec, gst_varq_dec, GST, VARQ_DEC, GstElement)

G_END_DECLS

#endif
