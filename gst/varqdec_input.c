/* varqdec's input side: what the library reads, in pull and in push mode. */
#include <stdio.h>
#include <string.h>

#include "varqdec_private.h"

/* Push mode: a move forward by less than this reads on instead of asking upstream anew. */
#define DISCARD_LIMIT (256 * 1024)
/* Push mode over a seeking upstream: the start of the input kept for moves back into it (the
 * library reads the header, looks at the tags and comes back for the first frames). */
#define HEAD_BYTES (256 * 1024)

/* A short count means the end of the input or a failed pull, and io_flow tells them apart: EOS
   leaves it at OK, while flushing and errors are stored there and stop later reads at once. */
static size_t pull_read(void* user, void* out, size_t n) {
  GstVarqDec* self = user;
  size_t done = 0;
  while (done < n && self->io_flow == GST_FLOW_OK) {
    /* One pull asks for at most 1 MiB, so a read of 2.5 MiB takes three turns: 1 MiB, 1 MiB and
       the remaining half. */
    const guint want = (guint)MIN(n - done, (size_t)1 << 20);
    GstBuffer* buf = NULL;
    const GstFlowReturn ret = gst_pad_pull_range(self->sinkpad, self->offset, want, &buf);
    if (ret != GST_FLOW_OK) {
      if (ret != GST_FLOW_EOS) self->io_flow = ret;
      break;
    }
    /* Upstream may hand over less than was asked near the end, so the position moves by the bytes
       really copied and the loop asks again for the rest. */
    const gsize got = gst_buffer_extract(buf, 0, (guint8*)out + done, want);
    gst_buffer_unref(buf);
    if (got == 0) break;
    done += got;
    self->offset += got;
  }
  return done;
}

static int64_t pull_length(void* user) {
  GstVarqDec* self = user;
  gint64 length = -1;
  if (!gst_pad_peer_query_duration(self->sinkpad, GST_FORMAT_BYTES, &length)) return -1;
  return length;
}

/* The position whence and offset name, or -1. */
static int64_t target_of(int64_t here, int64_t length, int64_t offset, int whence) {
  int64_t base = 0;
  if (whence == SEEK_CUR)
    base = here;
  else if (whence == SEEK_END)
    base = length;
  else if (whence != SEEK_SET)
    return -1;
  /* An unknown length of -1 makes SEEK_END fail here. The last test compares before adding because
     a signed overflow is undefined. With a length of 1000, SEEK_END and -128 give 872; a target
     past the end is allowed and simply reads nothing. */
  if (base < 0 || (offset < 0 && base + offset < 0) || (offset > 0 && base > G_MAXINT64 - offset))
    return -1;
  return base + offset;
}

static int pull_seek(void* user, int64_t offset, int whence) {
  GstVarqDec* self = user;
  /* Only SEEK_END needs the length, so other moves spare upstream the query. */
  const int64_t length = whence == SEEK_END ? pull_length(user) : 0;
  const int64_t to = target_of((int64_t)self->offset, length, offset, whence);
  if (to < 0) return -1;
  self->offset = (guint64)to;
  return 0;
}

static int64_t pull_tell(void* user) {
  return (int64_t)((GstVarqDec*)user)->offset;
}

/* ---- push mode ---------------------------------------------------------------------------- */

/* Waits for queued input; FALSE at the end or when flushing. Called with the lock held. */
static gboolean wait_for_input(GstVarqDec* self) {
  /* The condition is tested again after each wake-up, since the one cond serves both the task and
     the chain function. */
  while (gst_adapter_available(self->adapter) == 0 && !self->eos && !self->flushing &&
         !self->interrupt)
    g_cond_wait(&self->cond, &self->lock);
  /* Flushing or an interrupt wins over bytes still queued, and io_flow records it so that the
     short read is not taken for the end of the input. */
  if (self->flushing || self->interrupt) {
    self->io_flow = GST_FLOW_FLUSHING;
    return FALSE;
  }
  /* At the end of the input the bytes queued before it are still delivered; FALSE comes once the
     queue is empty, with io_flow left alone. */
  return gst_adapter_available(self->adapter) > 0;
}

/* With out NULL the bytes are dropped. Callers hold the lock and pass no more than is queued.
   in_offset moves together with the adapter, and the broadcast lets a chain function waiting for
   room go on. */
static void consume(GstVarqDec* self, guint8* out, gsize n) {
  if (out != NULL) gst_adapter_copy(self->adapter, out, 0, n);
  gst_adapter_flush(self->adapter, n);
  self->in_offset += n;
  g_cond_broadcast(&self->cond);
}

/* Asks upstream for its bytes from offset on. Called with the lock held; drops it meanwhile. */
static gboolean seek_upstream(GstVarqDec* self, guint64 offset) {
  /* Set before the lock is dropped, so that varq_dec_own_flush recognises the flushes this seek
     sets off. That function takes the same lock, and holding it across the push would deadlock
     when the flushes come back within the call. */
  self->own_seek = TRUE;
  g_mutex_unlock(&self->lock);
  GST_DEBUG_OBJECT(self, "byte seek upstream to %" G_GUINT64_FORMAT, offset);
  GstEvent* seek =
      gst_event_new_seek(1.0, GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE,
                         GST_SEEK_TYPE_SET, (gint64)offset, GST_SEEK_TYPE_NONE, -1);
  const gboolean ok = gst_pad_push_event(self->sinkpad, seek);
  g_mutex_lock(&self->lock);
  self->own_seek = FALSE;
  if (ok) {
    /* The flush has emptied the queue, so the next byte to be queued is the one at offset. */
    self->in_offset = offset;
  } else {
    GST_WARNING_OBJECT(self, "upstream refused a byte seek to %" G_GUINT64_FORMAT, offset);
    self->io_flow = GST_FLOW_ERROR;
  }
  return ok;
}

/* Brings the queue to the cursor: reading on for short moves forward, else seeking upstream. */
static gboolean reach_cursor(GstVarqDec* self) {
  if (self->cursor == self->in_offset) return TRUE;
  /* From 100000, a cursor at 300000 is 200000 bytes ahead and is reached by discarding; one at
     400000 is 300000 ahead, over the limit of 262144, and needs a seek. A move backwards needs one
     at any distance. */
  if (self->cursor > self->in_offset && self->cursor - self->in_offset <= DISCARD_LIMIT) {
    while (self->in_offset < self->cursor) {
      if (!wait_for_input(self)) return FALSE;
      consume(self, NULL,
              MIN(gst_adapter_available(self->adapter), self->cursor - self->in_offset));
    }
    return TRUE;
  }
  return self->can_seek && seek_upstream(self, self->cursor);
}

/* Takes input at the cursor, waiting for the chain function; short only at the end. */
static size_t push_read(void* user, void* out, size_t n) {
  GstVarqDec* self = user;
  guint8* to = out;
  size_t done = 0;
  g_mutex_lock(&self->lock);
  while (done < n) {
    gsize kept = 0;
    const guint8* tail = self->tail != NULL ? g_bytes_get_data(self->tail, &kept) : NULL;
    /* Three sources are tried in turn: the kept tail, the kept head, then the queue. The first two
       need no upstream traffic, and one read may cross from one into another. */
    if (tail != NULL && self->cursor >= self->tail_start) {
      const guint64 at = self->cursor - self->tail_start;
      /* The tail reaches to the last byte of the input, so a cursor beyond it is at the end. */
      if (at >= kept) break;
      const gsize take = (gsize)MIN(kept - at, (guint64)(n - done));
      memcpy(to + done, tail + at, take);
      self->cursor += take;
      done += take;
      continue;
    }
    GByteArray* head = self->head;
    if (head != NULL && self->cursor < head->len) {
      const gsize take = (gsize)MIN((guint64)(head->len - self->cursor), (guint64)(n - done));
      memcpy(to + done, head->data + self->cursor, take);
      self->cursor += take;
      done += take;
      continue;
    }
    if (!reach_cursor(self) || !wait_for_input(self)) break;
    gsize take = MIN(gst_adapter_available(self->adapter), n - done);
    /* Stops where the tail begins, so that the next turn takes the rest from memory. The cursor is
       below tail_start here, which keeps the difference above zero. */
    if (tail != NULL) take = (gsize)MIN((guint64)take, self->tail_start - self->cursor);
    consume(self, to + done, take);
    /* The head's index is the byte position in the input, so it grows only by bytes that join its
       end. The cursor still stands before these bytes, hence the test comes ahead of its move.
       With 262000 bytes kept and 1000 taken, 144 are added. */
    if (head != NULL && self->cursor == head->len && head->len < HEAD_BYTES)
      g_byte_array_append(head, to + done, (guint)MIN(take, (gsize)(HEAD_BYTES - head->len)));
    self->cursor += take;
    done += take;
  }
  g_mutex_unlock(&self->lock);
  return done;
}

static int push_seek(void* user, int64_t offset, int whence) {
  GstVarqDec* self = user;
  g_mutex_lock(&self->lock);
  const int64_t to = target_of((int64_t)self->cursor, self->length, offset, whence);
  /* Only the cursor moves here. Upstream is asked when a later read finds the bytes neither kept
     nor close ahead, so a move there and back costs nothing. */
  if (to >= 0) self->cursor = (guint64)to;
  g_mutex_unlock(&self->lock);
  return to < 0 ? -1 : 0;
}

static int64_t push_tell(void* user) {
  GstVarqDec* self = user;
  g_mutex_lock(&self->lock);
  const int64_t here = (int64_t)self->cursor;
  g_mutex_unlock(&self->lock);
  return here;
}

static int64_t push_length(void* user) {
  return ((GstVarqDec*)user)->length;
}

varq_io varq_dec_pull_io(void) {
  const varq_io io = {pull_read, pull_seek, pull_tell, pull_length};
  return io;
}

varq_io varq_dec_push_io(const GstVarqDec* self) {
  const varq_io moving = {push_read, push_seek, push_tell, push_length};
  const varq_io forward_only = {push_read, NULL, NULL, NULL};
  /* Call this after varq_dec_probe_upstream, which sets can_seek. The NULL entries mark an input
     that only runs forward; varq_dec_read_at must not be given that one. */
  return self->can_seek ? moving : forward_only;
}

void varq_dec_probe_upstream(GstVarqDec* self) {
  /* A web source knows its size and whether it can seek once the first answer is in. */
  g_mutex_lock(&self->lock);
  while (gst_adapter_available(self->adapter) == 0 && !self->eos && !self->flushing &&
         !self->interrupt)
    g_cond_wait(&self->cond, &self->lock);
  g_mutex_unlock(&self->lock);
  /* The queries go upstream without the lock, so the chain function can keep queueing meanwhile. */
  GstQuery* query = gst_query_new_seeking(GST_FORMAT_BYTES);
  gboolean seekable = FALSE;
  if (gst_pad_peer_query(self->sinkpad, query))
    gst_query_parse_seeking(query, NULL, &seekable, NULL, NULL);
  gst_query_unref(query);
  gint64 length = -1;
  if (!gst_pad_peer_query_duration(self->sinkpad, GST_FORMAT_BYTES, &length)) length = -1;
  g_mutex_lock(&self->lock);
  self->length = length;
  /* A size is required as well, because reading the tail and moves from the end are counted from
     it. */
  self->can_seek = seekable && length > 0;
  /* The head can only start at byte 0, as its indexes stand for input positions. */
  if (self->can_seek && self->head == NULL && self->in_offset == 0) self->head = g_byte_array_new();
  g_mutex_unlock(&self->lock);
  GST_DEBUG_OBJECT(self, "upstream: %" G_GINT64_FORMAT " bytes, %s", length,
                   seekable ? "seeks by bytes" : "does not seek");
}

gsize varq_dec_read_at(GstVarqDec* self, const varq_io* io, guint64 offset, guint8* out, gsize n) {
  const int64_t back = io->tell(self);
  if (back < 0 || io->seek(self, (int64_t)offset, SEEK_SET) != 0) return 0;
  gsize done = 0;
  while (done < n) {
    const size_t got = io->read(self, out + done, n - done);
    if (got == 0) break;
    done += got;
  }
  /* Puts the caller's position back after a short read too. In push mode this sets the cursor
     alone. */
  io->seek(self, back, SEEK_SET);
  return done;
}

GstFlowReturn varq_dec_chain(GstPad* pad, GstObject* parent, GstBuffer* buf) {
  (void)pad;
  GstVarqDec* self = GST_VARQ_DEC(parent);
  g_mutex_lock(&self->lock);
  /* The limit is checked before the buffer goes in, so the queue can pass it by one buffer: at a
     limit of 16384 with 16000 queued, a buffer of 4096 is still accepted and makes 20096. */
  while (!self->flushing && self->push_flow == GST_FLOW_OK &&
         gst_adapter_available(self->adapter) >= self->queue_limit)
    g_cond_wait(&self->cond, &self->lock);
  const GstFlowReturn ret = self->flushing ? GST_FLOW_FLUSHING : self->push_flow;
  if (ret == GST_FLOW_OK) {
    gst_adapter_push(self->adapter, buf);
    buf = NULL;
    g_cond_broadcast(&self->cond);
  }
  g_mutex_unlock(&self->lock);
  /* The chain function owns buf. The adapter took it over on success, which set buf to NULL, so
     only a refused buffer is released here. */
  if (buf != NULL) gst_buffer_unref(buf);
  return ret;
}

void varq_dec_set_flushing(GstVarqDec* self, gboolean flushing) {
  g_mutex_lock(&self->lock);
  self->flushing = flushing;
  if (!flushing) {
    self->eos = FALSE;
    self->push_flow = GST_FLOW_OK;
    /* Old bytes go when flushing ends, along with the end mark and the last result, so that new
       input starts clean. in_offset stays; a byte segment or our own seek sets it. */
    gst_adapter_clear(self->adapter);
  }
  g_cond_broadcast(&self->cond);
  g_mutex_unlock(&self->lock);
}

gboolean varq_dec_own_flush(GstVarqDec* self, GstEvent* event) {
  g_mutex_lock(&self->lock);
  const gboolean ours = self->own_seek;
  if (ours) {
    const gboolean start = GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_START;
    self->flushing = start;
    if (!start) {
      self->eos = FALSE;
      self->push_flow = GST_FLOW_OK;
      gst_adapter_clear(self->adapter);
    }
    g_cond_broadcast(&self->cond);
  }
  g_mutex_unlock(&self->lock);
  /* A TRUE result means the event has been released here and the caller must not touch it; on
     FALSE it still belongs to the caller. */
  if (ours) gst_event_unref(event);
  return ours;
}

void varq_dec_byte_segment(GstVarqDec* self, const GstSegment* segment) {
  if (segment->format != GST_FORMAT_BYTES) return;
  g_mutex_lock(&self->lock);
  self->in_offset = segment->start;
  g_mutex_unlock(&self->lock);
}

void varq_dec_set_queue_limit(GstVarqDec* self, gsize limit) {
  g_mutex_lock(&self->lock);
  self->queue_limit = limit;
  /* A raised limit may give room to a chain function that is already waiting. */
  g_cond_broadcast(&self->cond);
  g_mutex_unlock(&self->lock);
}

void varq_dec_reset_input(GstVarqDec* self) {
  g_mutex_lock(&self->lock);
  self->queue_limit = VARQ_DEC_OPEN_QUEUE_LIMIT;
  if (self->tail != NULL) g_bytes_unref(self->tail);
  self->tail = NULL;
  self->tail_start = 0;
  if (self->head != NULL) g_byte_array_unref(self->head);
  self->head = NULL;
  /* The queue is not emptied here, so the cursor starts at its first byte. */
  self->cursor = self->in_offset;
  g_mutex_unlock(&self->lock);
}
