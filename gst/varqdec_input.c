/* varqdec's input side: what the library reads, in pull and in push mode. */
#include <stdio.h>

#include "varqdec_private.h"

/* Push mode: the chain function waits while this much input is queued. */
#define PUSH_QUEUE_LIMIT (1 << 20)

static size_t pull_read(void* user, void* out, size_t n) {
  GstVarqDec* self = user;
  size_t done = 0;
  while (done < n && self->io_flow == GST_FLOW_OK) {
    const guint want = (guint)MIN(n - done, (size_t)1 << 20);
    GstBuffer* buf = NULL;
    const GstFlowReturn ret = gst_pad_pull_range(self->sinkpad, self->offset, want, &buf);
    if (ret != GST_FLOW_OK) {
      if (ret != GST_FLOW_EOS) self->io_flow = ret;
      break;
    }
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

static int pull_seek(void* user, int64_t offset, int whence) {
  GstVarqDec* self = user;
  int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = (int64_t)self->offset;
  } else if (whence == SEEK_END) {
    base = pull_length(user);
    if (base < 0) return -1;
  } else if (whence != SEEK_SET) {
    return -1;
  }
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > G_MAXINT64 - offset)) return -1;
  self->offset = (guint64)(base + offset);
  return 0;
}

static int64_t pull_tell(void* user) {
  return (int64_t)((GstVarqDec*)user)->offset;
}

/* Push mode: takes queued input, waiting for the chain function; short only at the end. */
static size_t push_read(void* user, void* out, size_t n) {
  GstVarqDec* self = user;
  size_t done = 0;
  g_mutex_lock(&self->lock);
  while (done < n) {
    while (gst_adapter_available(self->adapter) == 0 && !self->eos && !self->flushing)
      g_cond_wait(&self->cond, &self->lock);
    if (self->flushing) {
      self->io_flow = GST_FLOW_FLUSHING;
      break;
    }
    const gsize take = MIN(gst_adapter_available(self->adapter), n - done);
    if (take == 0) break;
    gst_adapter_copy(self->adapter, (guint8*)out + done, 0, take);
    gst_adapter_flush(self->adapter, take);
    done += take;
    g_cond_broadcast(&self->cond);
  }
  g_mutex_unlock(&self->lock);
  return done;
}

varq_io varq_dec_pull_io(void) {
  const varq_io io = {pull_read, pull_seek, pull_tell, pull_length};
  return io;
}

varq_io varq_dec_push_io(void) {
  const varq_io io = {push_read, NULL, NULL, NULL};
  return io;
}

GstFlowReturn varq_dec_chain(GstPad* pad, GstObject* parent, GstBuffer* buf) {
  (void)pad;
  GstVarqDec* self = GST_VARQ_DEC(parent);
  g_mutex_lock(&self->lock);
  while (!self->flushing && self->push_flow == GST_FLOW_OK &&
         gst_adapter_available(self->adapter) >= PUSH_QUEUE_LIMIT)
    g_cond_wait(&self->cond, &self->lock);
  const GstFlowReturn ret = self->flushing ? GST_FLOW_FLUSHING : self->push_flow;
  if (ret == GST_FLOW_OK) {
    gst_adapter_push(self->adapter, buf);
    buf = NULL;
    g_cond_broadcast(&self->cond);
  }
  g_mutex_unlock(&self->lock);
  if (buf != NULL) gst_buffer_unref(buf);
  return ret;
}

void varq_dec_set_flushing(GstVarqDec* self, gboolean flushing) {
  g_mutex_lock(&self->lock);
  self->flushing = flushing;
  if (!flushing) {
    self->eos = FALSE;
    self->push_flow = GST_FLOW_OK;
    gst_adapter_clear(self->adapter);
  }
  g_cond_broadcast(&self->cond);
  g_mutex_unlock(&self->lock);
}
