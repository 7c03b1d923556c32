/* Encodes a 16- or 24-bit PCM WAVE file (44-byte header, mono or stereo) into a Varq stream;
 * other WAVE files are refused.
 *   cc encode_wave.c $(pkg-config --cflags --libs varq) -o encode_wave
 *   ./encode_wave song.wav song.vrq */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <varq/varq.h>

static size_t file_write(void *user, const void *buf, size_t n) {
  return fwrite(buf, 1, n, user);
}

static int file_seek(void *user, int64_t offset, int whence) {
  return fseek(user, (long)offset, whence);
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s in.wav out.vrq\n", argv[0]);
    return 2;
  }
  FILE *in = fopen(argv[1], "rb");
  unsigned char h[44];
  if (in == NULL || fread(h, 1, 44, in) != 44) {
    fprintf(stderr, "%s: cannot read a WAVE header\n", argv[1]);
    return 1;
  }
  const unsigned bits = h[34] | h[35] << 8;
  const int format_ok = h[20] == 1 && h[21] == 0 && (h[22] == 1 || h[22] == 2) &&
                        (bits == 16 || bits == 24);
  if (!format_ok || memcmp(h, "RIFF", 4) != 0 || memcmp(h + 8, "WAVEfmt ", 8) != 0 ||
      memcmp(h + 36, "data", 4) != 0) {
    fprintf(stderr, "%s: not a 16- or 24-bit PCM WAVE file with a 44-byte header\n", argv[1]);
    return 1;
  }
  FILE *out = fopen(argv[2], "wb");
  if (out == NULL) {
    perror(argv[2]);
    return 1;
  }
  varq_encoder_settings s;
  varq_encoder_settings_init(&s);
  s.channels = h[22];
  s.sample_rate = h[24] | h[25] << 8 | (unsigned)h[26] << 16;
  s.profile = "xtreme";          /* or s.quality = 6.5f with s.profile = NULL */
  s.options = "--ms 3";          /* expert options in vqpenc's syntax, or NULL */
  const varq_output sink = {file_write, file_seek};
  int error = 0;
  varq_encoder *e = varq_encoder_create(&s, &sink, out, &error);
  if (e == NULL) {
    fprintf(stderr, "%s\n", varq_strerror(error));
    return 1;
  }
  varq_encoder_tag(e, "Title", "An example");
  varq_encoder_tag(e, "Artist", "Somebody");

  int16_t pcm[2 * 4096];
  unsigned char wide[2 * 4096 * 3];
  float pcm24[2 * 4096];
  size_t n;
  if (bits == 16) {
    while ((n = fread(pcm, sizeof(int16_t) * s.channels, 4096, in)) > 0)
      if ((error = varq_encoder_write_s16(e, pcm, (long)n)) != 0) break;
  } else {
    /* 24-bit samples as float, where 1.0 is full scale: every bit of them is kept. */
    while ((n = fread(wide, 3 * s.channels, 4096, in)) > 0) {
      for (size_t i = 0; i < n * s.channels; ++i) {
        const int32_t v = (int32_t)((uint32_t)wide[3 * i] << 8 | (uint32_t)wide[3 * i + 1] << 16 |
                                    (uint32_t)wide[3 * i + 2] << 24);
        pcm24[i] = (float)v / 2147483648.0f;
      }
      if ((error = varq_encoder_write_float(e, pcm24, (long)n)) != 0) break;
    }
  }
  if (error == 0) error = varq_encoder_finish(e); /* the header is patched through file_seek */
  varq_encoder_close(e);
  fclose(in);
  if (fclose(out) != 0 || error != 0) {
    fprintf(stderr, "%s: %s\n", argv[2], error ? varq_strerror(error) : "write error");
    return 1;
  }
  return 0;
}
