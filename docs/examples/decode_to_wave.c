/* Decodes a Varq stream to a 16-bit stereo WAVE file.
 *   cc decode_to_wave.c $(pkg-config --cflags --libs varq) -o decode_to_wave
 *   ./decode_to_wave song.vrq song.wav */
#include <stdint.h>
#include <stdio.h>
#include <varq/varq.h>

static void put32(unsigned char *p, uint32_t v) {
  p[0] = v & 255; p[1] = v >> 8 & 255; p[2] = v >> 16 & 255; p[3] = v >> 24;
}

static void put16(unsigned char *p, unsigned v) {
  p[0] = v & 255; p[1] = v >> 8 & 255;
}

static void wave_header(unsigned char h[44], unsigned rate, uint32_t frames) {
  const uint32_t data_bytes = frames * 4;
  for (int i = 0; i < 44; ++i) h[i] = "RIFF....WAVEfmt ....................data...."[i];
  put32(h + 4, 36 + data_bytes);
  put32(h + 16, 16);
  put16(h + 20, 1);          /* PCM */
  put16(h + 22, 2);          /* channels */
  put32(h + 24, rate);
  put32(h + 28, rate * 4);   /* bytes per second */
  put16(h + 32, 4);          /* bytes per sample frame */
  put16(h + 34, 16);         /* bits */
  put32(h + 40, data_bytes);
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s in.vrq out.wav\n", argv[0]);
    return 2;
  }
  int error = 0;
  varq_decoder *d = varq_open_file(argv[1], &error);
  if (d == NULL) {
    fprintf(stderr, "%s: %s\n", argv[1], varq_strerror(error));
    return 1;
  }
  varq_info info;
  varq_get_info(d, &info);
  const char *title = varq_tag(d, "title");
  printf("%s: %u Hz, %s%llu samples, profile %s%s%s\n", argv[1], info.sample_rate,
         varq_total_is_exact(d) ? "" : "about ", (unsigned long long)info.total_samples,
         info.profile, title ? ", " : "", title ? title : "");

  FILE *out = fopen(argv[2], "wb");
  if (out == NULL) {
    perror(argv[2]);
    varq_close(d);
    return 1;
  }
  /* The header is written again once the length is known: a stream cut short, or one whose
   * header was never completed, holds another number of samples than it said. */
  unsigned char h[44];
  wave_header(h, info.sample_rate, 0);
  fwrite(h, 1, sizeof h, out);

  int16_t pcm[2 * 4096];
  long n;
  uint32_t frames = 0;
  while ((n = varq_read_s16(d, pcm, 4096)) != 0) {
    if (n < 0) { /* a damaged frame came out as silence; the rest follows */
      fprintf(stderr, "%s: %s\n", argv[1], varq_strerror((int)n));
      continue;
    }
    /* Samples are native int16_t; WAVE wants little-endian, as on x86 and ARM. */
    fwrite(pcm, sizeof(int16_t) * 2, (size_t)n, out);
    frames += (uint32_t)n;
  }
  varq_close(d);
  wave_header(h, info.sample_rate, frames);
  if (fseek(out, 0, SEEK_SET) != 0 || fwrite(h, 1, sizeof h, out) != sizeof h) {
    perror(argv[2]);
    fclose(out);
    return 1;
  }
  return fclose(out) == 0 ? 0 : 1;
}
