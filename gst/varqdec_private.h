/* varqdec's state, shared by the element and its input side. */
#ifndef VARQ_GST_VARQDEC_PRIVATE_H
#define VARQ_GST_VARQDEC_PRIVATE_H

#include <gst/base/gstadapter.h>
#include <gst/gst.h>
#include <varq/varq.h>

#include "varqdec.h"

G_BEGIN_DECLS

struct _GstVarqDec {
  GstElement parent;
  GstPad* sinkpad;
  GstPad* srcpad;

  gboolean pull;
  guint64 offset;        /* pull mode: byte position of the next read */
  GstFlowReturn io_flow; /* why the last read stopped early (flushing, error), else OK */

  /* Push mode: input queued by the chain function for the task. */
  GMutex lock;
  GCond cond;
  GstAdapter* adapter;
  gboolean eos;
  gboolean flushing;
  GstFlowReturn push_flow; /* the task's last result, handed back upstream by the chain */

  /* Streaming state, owned by the task (or by whoever holds the task pad's stream lock). */
  varq_decoder* dec;
  gboolean use_float;
  gboolean negotiated;
  GstSegment segment;
  guint64 stop_sample;
  guint32 seqnum;
  gboolean src_added;
  gboolean need_stream_start;
  gboolean need_segment;
  gboolean need_tags;
  gboolean discont;
  guint errors_in_row;

  /* Read by queries from other threads; under the object lock. */
  gboolean have_info;
  varq_info info;
  guint64 position; /* the sample after the last one pushed */
};

/* The library's input: through gst_pad_pull_range in pull mode, from the chain function's
 * queue in push mode (waiting for it; short only at the end or when flushing). */
varq_io varq_dec_pull_io(void);
varq_io varq_dec_push_io(void);

/* Push mode: queues a buffer for the task, waiting while the queue is full. */
GstFlowReturn varq_dec_chain(GstPad* pad, GstObject* parent, GstBuffer* buf);

/* Push mode: wakes every waiter; leaving the flushing state empties the queue. */
void varq_dec_set_flushing(GstVarqDec* self, gboolean flushing);

G_END_DECLS

#endif
