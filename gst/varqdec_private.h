/* varqdec's state, shared by the element and its input side. */
#ifndef VARQ_GST_VARQDEC_PRIVATE_H
#define VARQ_GST_VARQDEC_PRIVATE_H

#include <gst/base/gstadapter.h>
#include <gst/gst.h>
#include <varq/varq.h>

#include "varqdec.h"

G_BEGIN_DECLS

GST_DEBUG_CATEGORY_EXTERN(varq_dec_debug);
#define GST_CAT_DEFAULT varq_dec_debug

/* Push mode: the chain function waits while this much input is queued; less while the stream
 * is being opened, when a detour to the tags at the end would throw the queue away. */
#define VARQ_DEC_QUEUE_LIMIT (128 * 1024)
/* Push mode: an ID3v2 tag in front up to this size is queued whole to be read. */
#define VARQ_DEC_FRONT_TAG_LIMIT (1 << 20)
#define VARQ_DEC_OPEN_QUEUE_LIMIT (16 * 1024)

struct _GstVarqDec {
  GstElement parent;
  GstPad* sinkpad;
  GstPad* srcpad;

  gboolean pull;
  guint64 offset;        /* pull mode: byte position of the next read */
  GstFlowReturn io_flow; /* why the last read stopped early (flushing, error), else OK */

  /* Push mode: input queued by the chain function for the task, under lock. */
  GMutex lock;
  GCond cond;
  GstAdapter* adapter;
  guint64 in_offset; /* upstream byte position of the adapter's first byte */
  gsize queue_limit;
  gboolean eos;
  gboolean flushing;
  gboolean own_seek;       /* a byte seek of ours is under way upstream: its flushes are ours */
  gboolean interrupt;      /* a seek wants the task: waits for input end without flushing */
  GstFlowReturn push_flow; /* the task's last result, handed back upstream by the chain */
  /* Push mode with an upstream that seeks by bytes: the library's view of the input. */
  gboolean can_seek;
  gint64 length;    /* upstream's size in bytes, -1 when unknown */
  guint64 cursor;   /* where the library reads next */
  GBytes* tail;     /* the end of the input (the tags), read once */
  GByteArray* head; /* the start of the input as it was read, for moves back to the frames */
  guint64 tail_start;

  /* Streaming state, owned by the task (or by whoever holds the task pad's stream lock). */
  varq_decoder* dec;
  gboolean use_float;
  gboolean negotiated;
  GstSegment segment;
  guint64 stop_sample;
  guint64 seek_sample; /* push mode: a seek the task carries out, G_MAXUINT64 for none */
  gboolean reverse;    /* rate < 0: chunks from stop_sample back to first_sample */
  guint64 first_sample;
  guint32 seqnum;
  gboolean need_stream_start;
  gboolean need_segment;
  gboolean need_tags;
  gboolean discont;
  guint errors_in_row;       /* damaged frames since the last good samples */
  guint64 damage_at;         /* where they began */
  gboolean pushed_any;       /* a sample of this stream went out */
  long held_error;           /* met behind samples that went out first; reported next */
  GstBuffer* held_buffer;    /* the first buffer, while downstream is not linked yet */
  gint64 link_waited;        /* microseconds it waited so far */
  guint32 id3_length;        /* the ID3v2 tag in front of the stream */
  GstTagList* stream_tags;   /* the stream's own, merged with upstream's as they come */
  GstTagList* upstream_tags; /* upstream's tag events, of stream scope */

  /* Read by queries from other threads; under the object lock. */
  gboolean have_info;
  varq_info info;
  gboolean exact;   /* info.total_samples is the stream's length, not the header's estimate */
  guint bitrate;    /* bit/s of the stream alone, 0 when unknown */
  guint64 position; /* the sample after the last one pushed */
};

/* Sample numbers and times; time to sample rounds down, as GStreamer's elements do. */
GstClockTime varq_dec_time_of(const GstVarqDec* self, guint64 sample);
guint64 varq_dec_sample_at(const GstVarqDec* self, GstClockTime t);

/* Opens the stream through the library with its tags (once; OK when open). */
GstFlowReturn varq_dec_open_stream(GstVarqDec* self);
/* Forgets the stream, for a new one. */
void varq_dec_close_stream(GstVarqDec* self);
/* The streaming task: one chunk of samples per call, or the end. */
void varq_dec_loop(gpointer data);

/* Answers position, duration, seeking, conversion and caps queries. */
gboolean varq_dec_src_query(GstPad* pad, GstObject* parent, GstQuery* query);

/* The library's input: through gst_pad_pull_range in pull mode, from the chain function's
 * queue in push mode (waiting for it; short only at the end or when flushing). In push mode
 * with an upstream that can seek by bytes, moves become byte seeks upstream, and the end of
 * the input is read once and kept, so that the tags cost one detour. */
varq_io varq_dec_pull_io(void);
varq_io varq_dec_push_io(const GstVarqDec* self);

/* Push mode: asks upstream whether it seeks by bytes and how long it is. */
void varq_dec_probe_upstream(GstVarqDec* self);

/* Reads up to n bytes at offset through the io (and goes back); the count read. */
gsize varq_dec_read_at(GstVarqDec* self, const varq_io* io, guint64 offset, guint8* out, gsize n);

/* Push mode: queues a buffer for the task, waiting while the queue is full. */
GstFlowReturn varq_dec_chain(GstPad* pad, GstObject* parent, GstBuffer* buf);

/* Push mode: wakes every waiter; leaving the flushing state empties the queue. */
void varq_dec_set_flushing(GstVarqDec* self, gboolean flushing);

/* Push mode: the flushes of our own byte seek upstream; TRUE when the event was one. */
gboolean varq_dec_own_flush(GstVarqDec* self, GstEvent* event);

/* Push mode: a byte segment from upstream says where the next input starts. */
void varq_dec_byte_segment(GstVarqDec* self, const GstSegment* segment);

/* Push mode: how much input the chain function queues before it waits. */
void varq_dec_set_queue_limit(GstVarqDec* self, gsize limit);

/* Forgets the input's kept end and position (a new stream). */
void varq_dec_reset_input(GstVarqDec* self);

G_END_DECLS

#endif
