/* libvarq: decoding and encoding of Varq streams.
 *
 * Every object belongs to its caller: a decoder or encoder made by a varq_*_open or varq_*_create
 * function is released by the matching close function, and nothing else. The library keeps no
 * global state, prints nothing and never ends the process; two objects may be used side by side
 * in different threads (one object must not be used by two threads at once).
 *
 * Functions that return int return 0 on success and a negative VARQ_E* code on failure;
 * varq_strerror turns a code into text. */
#ifndef VARQ_VARQ_H
#define VARQ_VARQ_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VARQ_BUILDING_LIBRARY) && defined(__GNUC__)
#define VARQ_API __attribute__((visibility("default")))
#else
#define VARQ_API
#endif

/* The version of this header; varq_version() gives the library's at run time. */
#define VARQ_VERSION_MAJOR 1
#define VARQ_VERSION_MINOR 0
#define VARQ_VERSION_PATCH 0

/* Error codes: all negative. varq_errname gives a code's name, varq_strerror a text. */
enum varq_error {
  VARQ_OK = 0,
  VARQ_EFAULT = -1,     /* a required argument is NULL or out of range */
  VARQ_ENOMEM = -2,     /* memory could not be allocated */
  VARQ_EREAD = -3,      /* the input could not be opened or read */
  VARQ_ENOTSTREAM = -4, /* the input is not a Varq stream of version 4 to 7 */
  VARQ_EVERSION = -5,   /* a stream of a version this library cannot decode */
  VARQ_EBADFRAME = -6,  /* a damaged frame; reading may go on with the next frames */
  VARQ_ETRUNCATED = -7, /* the stream ends inside a frame */
  VARQ_ENOSEEK = -8,    /* the input cannot seek */
  VARQ_EINVAL = -9,     /* a setting or argument has a value that is not allowed */
  VARQ_EWRITE = -10,    /* the output callback failed */
  VARQ_ESTATE = -11,    /* the call is not allowed in the object's present state */
  VARQ_EIO = -12        /* the read callback reported an error (VARQ_READ_ERROR) */
};
typedef enum varq_error varq_error;

/* ---------------------------------------------------------------------------------------------
 * Decoding
 * ------------------------------------------------------------------------------------------- */

typedef struct varq_decoder varq_decoder;

/* Callbacks for reading a stream from anywhere. read returns the number of bytes placed in buf,
 * 0 at the end, or VARQ_READ_ERROR for an error of the input: the decoder then reports
 * VARQ_EIO where the data stopped, rather than VARQ_ETRUNCATED (a plain 0 on an error reads as
 * the end of the data). seek (whence as in fseek) returns 0 on success, tell returns the
 * position or -1, length returns the total size or -1. seek, tell and length may be NULL for an
 * input that cannot move: tags are not read then, and varq_seek can only go forwards. An input
 * whose seek and tell work but whose length returns -1 (a growing file, a stream of unknown
 * size) seeks as any other, but its tags are not read (they are found from the end), its bit
 * rate is 0, and total_samples is the header's (an estimate, see varq_get_info). */
#define VARQ_READ_ERROR ((size_t)-1)
typedef struct {
  size_t (*read)(void* user, void* buf, size_t n);
  int (*seek)(void* user, int64_t offset, int whence);
  int64_t (*tell)(void* user);
  int64_t (*length)(void* user);
} varq_io;

/* Opens the file at path. Returns NULL and sets *error (when error is not NULL) if the file
 * cannot be read (VARQ_EREAD), does not hold a stream of versions 4 to 7 (VARQ_ENOTSTREAM,
 * VARQ_EVERSION) or ends inside the header (VARQ_ETRUNCATED). An ID3v2 tag in front of the
 * stream is skipped. Opening reads the tags at the end, the header and the first and last 64 KiB
 * of a version 7 stream (versions 4 to 6: every frame's length field, once). The file is closed
 * by varq_close. */
VARQ_API varq_decoder* varq_open_file(const char* path, int* error);

/* Opens a stream read through io, from its present position; the library copies *io and calls
 * it with user until varq_close (VARQ_EFAULT without io or read). Returns NULL and sets *error
 * as varq_open_file does; the caller still owns user. */
VARQ_API varq_decoder* varq_open_io(const varq_io* io, void* user, int* error);

/* What a stream holds. profile is the name of the encoder's profile as vqpdec shows it, without
 * quotes ("Standard", "below Telephone", "n.a." when none is stored); it points into the decoder
 * and lives until varq_close. stream_version has the major version in its low nibble and the
 * minor in the high one (0x17 is 7.1). */
typedef struct {
  unsigned sample_rate;   /* Hz */
  unsigned channels;      /* always 2 */
  uint64_t total_samples; /* gapless length in sample frames (exact or estimate: see below) */
  unsigned stream_version;
  const char* profile;
  double bitrate_kbps;
  int title_gain_centibels; /* hundredths of a decibel, as stored in the header */
  int album_gain_centibels;
  unsigned title_peak; /* on the 16-bit scale, after the header's peak fallbacks */
  unsigned album_peak;
} varq_info;

/* Fills *info (VARQ_EFAULT for NULL); works at any time after opening. bitrate_kbps is the
 * header's for versions 4 to 6 and measured from the stream's size for version 7 (0 for an input
 * that cannot seek).
 *
 * total_samples is exact (varq_total_is_exact returns 1) when the header's frame count and count
 * of valid samples were found to agree with the end of the stream at opening: the count of valid
 * samples behind the last frame, and the extra frame behind it, end the stream in front of its
 * tags. Otherwise it is an estimate: a header that was never completed (a stream written to a
 * pipe) gives a length from the stream's size and its first frames; a stream cut short or
 * damaged at its end, and an input that cannot seek or tell its length, the header's length.
 * Reading does not stop at an estimate: it goes on to the real end of the frames, where
 * total_samples becomes exact (also for a stream that ends early, whose length is then what
 * could be decoded). */
VARQ_API int varq_get_info(const varq_decoder* d, varq_info* info);

/* 1 when varq_info's total_samples is the exact length, 0 while it is an estimate (see above),
 * VARQ_EFAULT for NULL. */
VARQ_API int varq_total_is_exact(const varq_decoder* d);

/* Decode up to frames sample frames of interleaved stereo into pcm (room for 2 * frames values).
 * Return the number of frames written, 0 at the end of the stream, or a negative code:
 * VARQ_EBADFRAME for a damaged frame, which is given as silence, so that reading goes on behind
 * it (the next frame is found by its length field or, where that is damaged too, by looking for
 * two sound frames in a row behind it: about one frame is lost per damaged place; the count of
 * frames lost is not always known, so the length may change when the end is reached);
 * VARQ_ETRUNCATED when the input ends inside a frame (no frame is decoded from bytes that were
 * never read), after which reads return 0. An error met after some frames were written is
 * returned by the next call. With the default gain settings the s16 samples equal those of
 * `vqpdec --raw`; the float samples are the same synthesis's output before the 16-bit
 * conversion (rounding them gives the s16 samples), scaled so that 32768 maps to 1.0 (not
 * limited to -1...1). Reads of both kinds may be mixed; the first change of kind inside a
 * block decodes that block again (on an input that cannot seek, its float samples are then
 * those of the 16-bit block). */
VARQ_API long varq_read_s16(varq_decoder* d, int16_t* pcm, long frames);
VARQ_API long varq_read_float(varq_decoder* d, float* pcm, long frames);

/* Gain and clipping control, as vqpdec's --gain, --prev and --scale: mode 0 and 1 apply no
 * gain (the title or album peak guards clip prevention), 2 the title gain, 3 the album gain;
 * clip_prevention damps the signal so that the stored peak cannot clip; scale multiplies the
 * output (0 gives silence). Takes effect from the next decoded frame. VARQ_EINVAL for a mode
 * other than 0 to 3 or a scale that is not finite (nothing changes then). */
VARQ_API int varq_set_gain(varq_decoder* d, int mode, int clip_prevention, float scale);

/* Sample-exact seeking: after varq_seek(d, s) reading yields exactly the samples of a full
 * decode from sample frame s on. Seeking to the length itself succeeds and the next read
 * returns 0; beyond it is VARQ_EINVAL. A seek parses from the nearest entry of a table the
 * decoder keeps (every 16 frames) and decodes from the frame before the target, never from the
 * start once the table reaches there; the table grows while reading, and a seek beyond it
 * reads forward from its last entry. While the length is an estimate, a seek beyond it is tried
 * all the same. An input without seek can only move forwards (VARQ_ENOSEEK otherwise).
 * VARQ_ETRUNCATED or VARQ_EBADFRAME when the stream ends before the target. A seek that fails
 * leaves the position where it was. */
VARQ_API int varq_seek(varq_decoder* d, uint64_t sample);

/* The sample frame the next read starts at (0 for NULL). */
VARQ_API uint64_t varq_tell(const varq_decoder* d);

/* Tags (APE, or ID3v1 when there is no APE tag), keys and values as valid UTF-8: a sequence
 * that is not UTF-8 (also overlong forms, surrogates and values above U+10FFFF) becomes U+FFFD;
 * ID3v1 fields (Title, Artist, Album, Year, Comment, Track, Genre) are converted from Latin-1.
 * The strings belong to the decoder and live until varq_close. varq_tag compares key without
 * regard to case and returns NULL when absent; the values of a multi-value item come joined by
 * "; " (varq_tag_value gives them one by one). Binary items (cover art) are not among these:
 * see varq_item_at and varq_picture. varq_tag_at returns VARQ_EINVAL for an index outside
 * 0..count-1; key and value may be NULL when not wanted. */
VARQ_API const char* varq_tag(const varq_decoder* d, const char* key);
VARQ_API int varq_tag_count(const varq_decoder* d);
VARQ_API int varq_tag_at(const varq_decoder* d, int i, const char** key, const char** value);

/* The values of a multi-value text item one by one (APE 2.0 separates them with a zero byte;
 * varq_tag and varq_tag_at give them joined by "; "): varq_tag_value_count returns how many
 * there are (0 when the key is absent, VARQ_EFAULT for NULL), varq_tag_value value i (NULL
 * outside 0..count-1). */
VARQ_API int varq_tag_value_count(const varq_decoder* d, const char* key);
VARQ_API const char* varq_tag_value(const varq_decoder* d, const char* key, int i);

/* Every item of the APE tag in its order, text and binary alike, as a tagger lists them:
 * varq_item_count returns their number, varq_item_at the key of item i and whether it is binary
 * (either pointer may be NULL; VARQ_EINVAL outside 0..count-1). For a stream with only an ID3v1
 * tag, its fields. */
VARQ_API int varq_item_count(const varq_decoder* d);
VARQ_API int varq_item_at(const varq_decoder* d, int i, const char** key, int* binary);

/* A binary APE item, such as the cover art under "Cover Art (Front)": both forms are read, the
 * file name, a zero byte and the image ("cover.jpg\0..."), and the image data alone (found by
 * its JPEG, PNG, GIF, BMP or WebP signature). key is compared without regard to case; NULL
 * takes the first binary item whose key starts with "Cover Art". *name is the file name ("" when
 * the item holds none), *data and *size the image; the bytes belong to the decoder and live
 * until varq_close. VARQ_EINVAL when there is no such item. Any out pointer may be NULL. */
VARQ_API int varq_picture(const varq_decoder* d, const char* key, const char** name,
                          const uint8_t** data, size_t* size);

/* The bit rate, in kbit/s, of the frames decoded since the previous call (or since opening or
 * a seek), from their length fields: what a player shows as the current rate. 0 when no frame
 * was decoded since (or for NULL). */
VARQ_API double varq_bitrate_instant(varq_decoder* d);

/* The input position, in bytes, of the next frame to be read (behind the frames decoded so
 * far, which run a block ahead of varq_tell); -1 for NULL. */
VARQ_API int64_t varq_raw_tell(const varq_decoder* d);

/* Releases the decoder and everything it owns; NULL is allowed. */
VARQ_API void varq_close(varq_decoder* d);

/* ---------------------------------------------------------------------------------------------
 * Encoding
 * ------------------------------------------------------------------------------------------- */

typedef struct varq_encoder varq_encoder;

/* Where a stream goes. write returns the number of bytes taken (anything less than n is a
 * failure). seek (whence as in fseek) returns 0 on success and may be NULL for an output that
 * cannot move; the header is then completed by the caller with varq_encoder_header. */
typedef struct {
  size_t (*write)(void* user, const void* buf, size_t n);
  int (*seek)(void* user, int64_t offset, int whence);
} varq_output;

/* What vqpenc would be told on its command line. */
typedef struct {
  unsigned sample_rate; /* 32000, 37800, 44100 or 48000 */
  unsigned channels;    /* 1 or 2 */
  float quality;        /* 0...10 as --quality takes it; used when profile is NULL */
  const char* profile;  /* NULL, or a profile word: "telephone", "thumb", "radio", "standard",
                           "xtreme", "insane" or "braindead" (any case) */
  const char* options;  /* NULL, or expert options as vqpenc takes them, applied after the
                           quality: "--ms 3 --nmt 7.5 --bw 16000 --ans 2 --noco --ape1" and the
                           others of vqpenc's expert help that shape the stream (not those for
                           files, fades, messages or tags) */
} varq_encoder_settings;

/* Quality 5 ("standard"), 44100 Hz, 2 channels, no options. */
VARQ_API void varq_encoder_settings_init(varq_encoder_settings* settings);

/* Creates an encoder writing through out with user; the caller keeps owning user and the
 * settings' strings (they are read only here). NULL with *error set: VARQ_EFAULT for a NULL
 * argument or write callback, VARQ_EINVAL for a rate, channel count, profile or option that is
 * not allowed, VARQ_ENOMEM. Nothing is written before the first samples or varq_encoder_finish. */
VARQ_API varq_encoder* varq_encoder_create(const varq_encoder_settings* settings,
                                           const varq_output* out, void* user, int* error);

/* Adds an APE tag item (UTF-8 key and value, copied), replacing one with the same key (case
 * matters, as vqpenc's --tag). At most 256 items; allowed until varq_encoder_finish
 * (VARQ_ESTATE afterwards). */
VARQ_API int varq_encoder_tag(varq_encoder* e, const char* key, const char* value);

/* Encodes frames sample frames of interleaved PCM (channels values per frame). s16 samples are
 * taken as a 16-bit WAVE's; float samples are on the scale where 1.0 is 32768 and pass with the
 * precision of a 32-bit WAVE (values beyond -1...1 are limited to its range). Returns 0, or
 * VARQ_EWRITE when the output failed (the encoder is then finished), VARQ_ESTATE after finish. */
VARQ_API int varq_encoder_write_s16(varq_encoder* e, const int16_t* pcm, long frames);
VARQ_API int varq_encoder_write_float(varq_encoder* e, const float* pcm, long frames);

/* Codes the rest, writes the end of the stream and the tag, and completes the header through
 * seek (afterwards the output stands at its end). Returns 0 or VARQ_EWRITE. */
VARQ_API int varq_encoder_finish(varq_encoder* e);

/* Bytes 0 to 23 of the finished stream, for an output that could not seek: the caller writes
 * them over the start of what it received. VARQ_ESTATE before varq_encoder_finish. */
#define VARQ_HEADER_BYTES 24
VARQ_API int varq_encoder_header(const varq_encoder* e, uint8_t header[VARQ_HEADER_BYTES]);

/* Releases the encoder (without finishing it); NULL is allowed. */
VARQ_API void varq_encoder_close(varq_encoder* e);

/* ---------------------------------------------------------------------------------------------
 * Common
 * ------------------------------------------------------------------------------------------- */

/* A static text for an error code (never NULL). */
VARQ_API const char* varq_strerror(int error);

/* The name of an error code as written here ("VARQ_EBADFRAME"); "VARQ_UNKNOWN" for a number that
 * is none of them. Never NULL. */
VARQ_API const char* varq_errname(int error);

/* The library's version, for example "1.0.0". */
VARQ_API const char* varq_version(void);

#ifdef __cplusplus
}
#endif

#endif
