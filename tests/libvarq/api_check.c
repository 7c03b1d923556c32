/* Checks of the installed library through its C interface alone, compiled as C and linked
 * through pkg-config. Each mode prints what differs and exits non-zero on any failure:
 *   api_check decode STREAM RAW     full, float, memory, pipe and seeking decodes against RAW
 *                                   (the output of vqpdec --raw)
 *   api_check tags STREAM KEY VALUE ...   tag lookup without regard to case, and the tag list
 *   api_check encode WAVE STREAM OPTIONS  the WAVE's samples through the encoder, fed in pieces,
 *                                   against STREAM (vqpenc's output) up to its tag */
#define _POSIX_C_SOURCE 200809L
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <varq/varq.h>

/* A failed check only adds to this count and the mode runs on, so one run can report several
   differences; the modes turn it into their exit status. */
static int failures = 0;

/* The condition is evaluated exactly once and often holds the library call under test, such as a
   write or a seek, so this must never be compiled out. The loop form makes it one statement,
   usable after an if without braces. */
#define CHECK(cond, ...)                                \
  do {                                                  \
    if (!(cond)) {                                      \
      fprintf(stderr, "%s:%d: ", __FILE__, __LINE__);   \
      fprintf(stderr, __VA_ARGS__);                     \
      fputc('\n', stderr);                              \
      ++failures;                                       \
    }                                                   \
  } while (0)

/* Owns bytes, which come from malloc or realloc and go back with free. Start it as {NULL, 0}:
   realloc accepts that, and load leaves bytes NULL only when the file does not open, so an empty
   file still differs from a missing one. */
typedef struct {
  unsigned char *bytes;
  size_t size;
} Buffer;

static Buffer load(const char *path) {
  Buffer b = {NULL, 0};
  FILE *f = fopen(path, "rb");
  if (f == NULL) return b;
  size_t cap = 1 << 16;
  b.bytes = malloc(cap);
  for (;;) {
    /* Growing before the read keeps the request above zero, so a result of 0 means end or error
       and never a full buffer. At 65536 bytes held, the capacity becomes 131072. */
    if (b.size == cap) b.bytes = realloc(b.bytes, cap *= 2);
    const size_t got = fread(b.bytes + b.size, 1, cap - b.size, f);
    if (got == 0) break;
    b.size += got;
  }
  fclose(f);
  return b;
}

/* --- a stream in memory ---------------------------------------------------------------------- */

typedef struct {
  /* Borrowed: the buffer must stay in place until the decoder reading through it is closed. */
  const Buffer *data;
  int64_t pos;
} Memory;

static size_t memory_read(void *user, void *buf, size_t n) {
  Memory *m = user;
  /* Signed, so that a position at the end gives 0 and ends the stream. With 10 bytes left and 64
     asked for, 10 are copied and the next call returns 0. */
  const int64_t left = (int64_t)m->data->size - m->pos;
  if (left <= 0) return 0;
  if ((int64_t)n > left) n = (size_t)left;
  memcpy(buf, m->data->bytes + m->pos, n);
  m->pos += (int64_t)n;
  return n;
}

static int memory_seek(void *user, int64_t offset, int whence) {
  Memory *m = user;
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : (int64_t)m->data->size;
  /* The position just past the last byte is allowed, as a seek to the end lands there. A refused
     seek leaves pos as it was. */
  if (base + offset < 0 || base + offset > (int64_t)m->data->size) return -1;
  m->pos = base + offset;
  return 0;
}

static int64_t memory_tell(void *user) { return ((Memory *)user)->pos; }
static int64_t memory_length(void *user) { return (int64_t)((Memory *)user)->data->size; }

static const varq_io memory_io = {memory_read, memory_seek, memory_tell, memory_length};

/* --- a pipe fed by a child process ------------------------------------------------------------ */

static size_t fd_read(void *user, void *buf, size_t n) {
  const ssize_t r = read(*(int *)user, buf, n);
  /* A pipe may hand over fewer bytes than asked for. End and error both become 0, since -1 cast to
     size_t would look like a huge count. */
  return r > 0 ? (size_t)r : 0;
}

static const varq_io pipe_io = {fd_read, NULL, NULL, NULL};

/* Feeds the data from a child, because a pipe holds a limited amount: one process writing a long
   stream before reading it would block for good. The caller closes *fd and waits for the child. */
static pid_t start_feeder(const Buffer *data, int *fd) {
  int p[2];
  if (pipe(p) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    /* With its own copy of the read end open, the child would block on a full pipe even after the
       parent had stopped reading. */
    close(p[0]);
    size_t done = 0;
    while (done < data->size) {
      const ssize_t w = write(p[1], data->bytes + done, data->size - done);
      /* _exit skips the flushing of stdio buffers copied from the parent, which could print their
         text twice. */
      if (w <= 0) _exit(0);
      done += (size_t)w;
    }
    _exit(0);
  }
  /* The read end reports end of file only once every write end is closed, the parent's copy
     included. */
  close(p[1]);
  *fd = p[0];
  return child;
}

/* --- decoding ---------------------------------------------------------------------------------- */

/* Reads to the end in pieces of varying size; returns the frames read. */
static long read_all(varq_decoder *d, int16_t *pcm, long capacity) {
  /* Frames asked for run 2, 21, 154, 1085, 3602 and so on, between 1 and 4000, so that reads start
     and stop at changing places within the stream's frames. */
  long got = 0, piece = 1;
  for (;;) {
    long want = piece % 4000 + 1;
    if (want > capacity - got) want = capacity - got;
    const long r = varq_read_s16(d, pcm + 2 * got, want);
    if (r < 0) {
      CHECK(0, "read error %s", varq_strerror((int)r));
      return got;
    }
    if (r == 0) return got;
    got += r;
    piece = (piece * 7 + 13) % 100003;
  }
}

static int16_t rounded(float f) {
  const float y = f * 32768.0f;
  /* Written as a negation so that NaN also lands here instead of reaching the integer cast. 1.0
     scales to 32768 and is held at 32767; 0.5 gives 16384. */
  if (!(y > -32768.0f)) return -32768;
  if (y > 32767.0f) return 32767;
  return (int16_t)nearbyintf(y);
}

static void check_float(const char *path, const int16_t *ref, long frames) {
  varq_decoder *d = varq_open_file(path, NULL);
  float *f = malloc(sizeof(float) * 2 * 4096);
  long at = 0, r, bad = 0;
  while ((r = varq_read_float(d, f, 4096)) > 0) {
    /* k counts samples and at counts frames of two samples: with at 4096, k = 5 is ref[8197], in
       frame 4098. The bound stops reads past ref when the decode runs long; at still grows, so the
       final check catches the surplus. */
    for (long k = 0; k < 2 * r && at + k / 2 < frames; ++k)
      if (rounded(f[k]) != ref[2 * at + k]) ++bad;
    at += r;
  }
  CHECK(at == frames && bad == 0, "float decode: %ld frames, %ld samples off", at, bad);
  free(f);
  varq_close(d);
}

static void check_seeks(varq_decoder *d, const int16_t *ref, uint64_t total) {
  enum { kRead = 2500 };
  int16_t *buf = malloc(sizeof(int16_t) * 2 * kRead);
  /* A fixed seed repeats the same positions on each run with the same C library, so a failure can
     be reproduced. */
  srand(7);
  for (int k = 0; k < 120; ++k) {
    /* First come the start, the end and the last sample, then every third target is a frame start,
       such as 2 * 1152 + 671 = 2975, and the others fall anywhere up to total. */
    uint64_t s;
    if (k == 0)
      s = 0;
    else if (k == 1)
      s = total;
    else if (k == 2)
      s = total > 0 ? total - 1 : 0;
    else if (k % 3 == 0)
      s = (uint64_t)(rand() % (int)(total / 1152 + 1)) * 1152 + 671; /* frame starts */
    else
      s = (uint64_t)rand() * 7919u % (total + 1);
    /* The frame start formula can overshoot: a total of 500 gives 671, which becomes 500. */
    if (s > total) s = total;
    const int e = varq_seek(d, s);
    CHECK(e == 0, "seek to %llu: %s", (unsigned long long)s, varq_strerror(e));
    CHECK(varq_tell(d) == s, "tell after seek to %llu", (unsigned long long)s);
    /* Near the end fewer frames remain: from total - 1 just one is expected, and from total itself
       none. */
    const long want = total - s < kRead ? (long)(total - s) : kRead;
    const long got = varq_read_s16(d, buf, kRead);
    CHECK(got == want && memcmp(buf, ref + 2 * s, sizeof(int16_t) * 2 * (size_t)want) == 0,
          "after a seek to %llu: %ld frames, not the %ld of the full decode",
          (unsigned long long)s, got, want);
  }
  CHECK(varq_seek(d, total + 1) == VARQ_EINVAL, "a seek beyond the end must fail");
  free(buf);
}

static int decode_mode(const char *path, const char *raw_path) {
  const Buffer raw = load(raw_path), file = load(path);
  CHECK(raw.bytes != NULL && file.bytes != NULL, "cannot read %s or %s", path, raw_path);
  /* Four bytes a frame: two channels of 16 bits. */
  const long frames = (long)(raw.size / 4);
  const int16_t *ref = (const int16_t *)raw.bytes;
  /* The eight spare frames let a decode that runs too long show up as a wrong count. */
  int16_t *pcm = malloc(sizeof(int16_t) * 2 * (size_t)(frames + 8));

  int e = 0;
  varq_decoder *d = varq_open_file(path, &e);
  CHECK(d != NULL, "open %s: %s", path, varq_strerror(e));
  if (d == NULL) return 1; /* the buffers go with the process */
  varq_info info;
  CHECK(varq_get_info(d, &info) == 0 && info.channels == 2, "info");
  CHECK(info.total_samples == (uint64_t)frames, "total_samples %llu, vqpdec wrote %ld",
        (unsigned long long)info.total_samples, frames);
  long got = read_all(d, pcm, frames + 8);
  CHECK(got == frames && memcmp(pcm, ref, raw.size) == 0, "file decode: %ld of %ld frames%s",
        got, frames, got == frames ? ", samples differ" : "");
  /* Must come before check_seeks, which moves the decoder away from the end. */
  CHECK(varq_read_s16(d, pcm, 10) == 0, "a read at the end returns 0");
  check_seeks(d, ref, (uint64_t)frames);
  varq_close(d);

  check_float(path, ref, frames);

  Memory m = {&file, 0};
  d = varq_open_io(&memory_io, &m, &e);
  CHECK(d != NULL, "memory open: %s", varq_strerror(e));
  if (d != NULL) {
    got = read_all(d, pcm, frames + 8);
    CHECK(got == frames && memcmp(pcm, ref, raw.size) == 0, "memory decode: %ld frames", got);
    check_seeks(d, ref, (uint64_t)frames);
    varq_close(d);
  }

  int fd = -1;
  const pid_t child = start_feeder(&file, &fd);
  d = varq_open_io(&pipe_io, &fd, &e);
  CHECK(d != NULL, "pipe open: %s", varq_strerror(e));
  if (d != NULL) {
    /* With 3000 frames the seek goes to 1000, and the 2000 that follow are compared with RAW from
       there on. */
    const uint64_t ahead = (uint64_t)frames / 3;
    CHECK(varq_seek(d, ahead) == 0, "a pipe seeks forwards");
    got = read_all(d, pcm, frames + 8);
    CHECK(got == frames - (long)ahead &&
              memcmp(pcm, ref + 2 * ahead, sizeof(int16_t) * 2 * (size_t)got) == 0,
          "pipe decode after a forward seek: %ld frames", got);
    /* Back past the decoded frame (a short stream has only one). */
    CHECK(frames < 4000 || varq_seek(d, 0) == VARQ_ENOSEEK, "a pipe cannot seek back");
    varq_close(d);
  }
  /* Close before waiting: if the decoder stopped early, the feeder may be blocked on a full pipe,
     and only losing the last reader lets it end. */
  close(fd);
  waitpid(child, NULL, 0);
  free(pcm);
  free(raw.bytes);
  free(file.bytes);
  return failures != 0;
}

static int tags_mode(int argc, char **argv) {
  int e = 0;
  varq_decoder *d = varq_open_file(argv[2], &e);
  CHECK(d != NULL, "open: %s", varq_strerror(e));
  if (d == NULL) return 1;
  for (int i = 3; i + 1 < argc; i += 2) {
    const char *v = varq_tag(d, argv[i]);
    CHECK(v != NULL && strcmp(v, argv[i + 1]) == 0, "tag %s: '%s', not '%s'", argv[i],
          v ? v : "(none)", argv[i + 1]);
  }
  const int n = varq_tag_count(d);
  /* The stream may carry more tags than the command line names, but not fewer: two pairs make argc
     7 and need at least 2. */
  CHECK(n >= (argc - 3) / 2, "%d tags", n);
  for (int i = 0; i < n; ++i) {
    const char *k = NULL, *v = NULL;
    CHECK(varq_tag_at(d, i, &k, &v) == 0 && k != NULL && v != NULL, "tag %d", i);
    /* Only presence is checked, not the value, so a key listed twice does not fail here. */
    if (k != NULL) CHECK(varq_tag(d, k) != NULL, "tag %s is found by its key", k);
  }
  CHECK(varq_tag_at(d, n, NULL, NULL) == VARQ_EINVAL, "an index past the list");
  CHECK(varq_tag(d, "no such key") == NULL, "an absent key");
  varq_close(d);
  return failures != 0;
}

/* --- encoding ---------------------------------------------------------------------------------- */

static size_t buffer_write(void *user, const void *buf, size_t n) {
  Buffer *b = user;
  /* The block may move on each write, so keep no pointer into it across encoder calls. */
  b->bytes = realloc(b->bytes, b->size + n);
  memcpy(b->bytes + b->size, buf, n);
  b->size += n;
  return n;
}

static size_t ape_start(const Buffer *b) {
  /* Adding to i rather than subtracting from size avoids unsigned wraparound below 8 bytes.
     Without a tag the result is the full size, so the whole stream counts as audio. */
  for (size_t i = 0; i + 8 <= b->size; ++i)
    if (memcmp(b->bytes + i, "APETAGEX", 8) == 0) return i;
  return b->size;
}

static int encode_mode(const char *wav_path, const char *stream_path, const char *options) {
  const Buffer wav = load(wav_path), want = load(stream_path);
  CHECK(wav.size >= 44 && want.size > 0, "inputs");
  const unsigned channels = wav.bytes[22];
  /* Little-endian: bytes 0x44, 0xAC, 0x00 give 68 + 44032 = 44100. The samples are taken to start
     right after a 44-byte header. */
  const unsigned rate = wav.bytes[24] | wav.bytes[25] << 8 | (unsigned)wav.bytes[26] << 16;
  const int16_t *pcm = (const int16_t *)(wav.bytes + 44);
  const long frames = (long)((wav.size - 44) / (2 * channels));

  varq_encoder_settings s;
  varq_encoder_settings_init(&s);
  s.sample_rate = rate;
  s.channels = channels;
  /* main requires an options argument, so "-" stands for none. */
  s.options = strcmp(options, "-") == 0 ? NULL : options;
  /* The output cannot seek: the header comes back from the encoder. */
  const varq_output out = {buffer_write, NULL};
  Buffer got = {NULL, 0};
  int e = 0;
  varq_encoder *enc = varq_encoder_create(&s, &out, &got, &e);
  CHECK(enc != NULL, "create: %s", varq_strerror(e));
  if (enc == NULL) return 1;
  long at = 0, piece = 5;
  while (at < frames) {
    /* Pieces run 5, 58, 641, 1054 and so on. A multiple of 3000 gives an empty write, which must
       succeed too; the loop then moves on to the next size. */
    long n = piece % 3000;
    if (n > frames - at) n = frames - at;
    CHECK(varq_encoder_write_s16(enc, pcm + at * (long)channels, n) == 0, "write");
    at += n;
    piece = (piece * 11 + 3) % 100003;
  }
  CHECK(varq_encoder_tag(enc, "Title", "Test") == 0, "tag");
  CHECK(varq_encoder_finish(enc) == 0, "finish");
  uint8_t header[VARQ_HEADER_BYTES];
  CHECK(varq_encoder_header(enc, header) == 0 && got.size >= VARQ_HEADER_BYTES, "header");
  /* Has to follow finish and precede both the decode and the comparison below, which read the
     stream with this header in place. */
  memcpy(got.bytes, header, VARQ_HEADER_BYTES);
  CHECK(varq_encoder_write_s16(enc, pcm, 1) == VARQ_ESTATE, "no samples after finish");
  varq_encoder_close(enc);

  /* The stream decodes, with its tag. */
  Memory m = {&got, 0};
  varq_decoder *d = varq_open_io(&memory_io, &m, &e);
  CHECK(d != NULL, "the encoded stream opens: %s", varq_strerror(e));
  if (d != NULL) {
    varq_info info;
    varq_get_info(d, &info);
    CHECK(info.total_samples == (uint64_t)frames && info.sample_rate == rate,
          "the encoded stream holds %llu samples at %u Hz", (unsigned long long)info.total_samples,
          info.sample_rate);
    const char *title = varq_tag(d, "title");
    CHECK(title != NULL && strcmp(title, "Test") == 0, "the encoded tag");
    varq_close(d);
  }

  const size_t a = ape_start(&got), b = ape_start(&want);
  /* Comparing the lengths first keeps memcmp inside both buffers. The tags are left out because
     the one written here need not match the one in STREAM. */
  CHECK(a == b && memcmp(got.bytes, want.bytes, a) == 0,
        "the stream differs from vqpenc's (%zu and %zu bytes before the tag)", a, b);
  /* ape_start returns the size when it finds no tag, so equality here means the tag is missing. */
  CHECK(got.size > a, "the tag is written");
  free(got.bytes);
  free(wav.bytes);
  free(want.bytes);
  return failures != 0;
}

int main(int argc, char **argv) {
  /* The counts include the program name and the mode. Bad use exits with 2, apart from the 1 of a
     failed check. */
  if (argc >= 4 && strcmp(argv[1], "decode") == 0) return decode_mode(argv[2], argv[3]);
  if (argc >= 3 && strcmp(argv[1], "tags") == 0) return tags_mode(argc, argv);
  if (argc >= 5 && strcmp(argv[1], "encode") == 0) return encode_mode(argv[2], argv[3], argv[4]);
  fprintf(stderr, "usage: api_check decode|tags|encode ...\n");
  return 2;
}
