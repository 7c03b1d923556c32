// The interface's answers to what players, taggers and converters do with it: settings and tags
// that are not allowed, outputs and inputs that fail, odd headers, and the calls a player needs
// beside reading (pictures, the item list, instantaneous bit rate, raw position, names of
// errors).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tests/libvarq/streams.h"

namespace varq::libtest {
namespace {

// Runs the encoder and decoder through the C interface on streams in memory and checks the error
// codes as closely as the samples. Sink is the encoder's output: it collects the bytes, lets the
// encoder go back over them, and can refuse to seek. The function encode turns PCM into such a
// stream, which the tests then cut, overwrite, extend with the tag from ape_tag, or serve through
// Failing, an input that stops at a chosen byte. An encoder is created, written to, finished and
// closed in that order, and finish has to come before the bytes are taken.
struct Sink {
  std::vector<uint8_t> bytes;
  int64_t pos = 0;
  bool seek_fails = false;
  static size_t write(void* u, const void* p, size_t n) {
    auto& s = *static_cast<Sink*>(u);
    const auto* b = static_cast<const uint8_t*>(p);
    // Grows only when the write passes the end, so a write after a seek backwards replaces bytes
    // in place: with 100 bytes held and pos 0, writing 24 leaves the size at 100.
    if (s.bytes.size() < size_t(s.pos) + n) s.bytes.resize(size_t(s.pos) + n);
    std::memcpy(s.bytes.data() + s.pos, b, n);
    s.pos += int64_t(n);
    return n;
  }
  static int seek(void* u, int64_t offset, int whence) {
    auto& s = *static_cast<Sink*>(u);
    // Returns before pos moves, so a write made after the refusal lands where the last one ended.
    if (s.seek_fails) return -1;
    s.pos = (whence == SEEK_SET   ? 0
             : whence == SEEK_CUR ? s.pos
                                  : int64_t(s.bytes.size())) +
            offset;
    return 0;
  }
};

// Gives interleaved stereo, with frame i at 2 * i and 2 * i + 1. The second channel's faster sine
// has twice the first one's frequency, so the channels differ. The peak stays within 8000 + 3000 =
// 11000, well inside 16 bits, and nothing is random, so equal lengths give equal samples.
std::vector<int16_t> music_pcm(long frames) {
  std::vector<int16_t> pcm(size_t(2 * frames));
  for (long i = 0; i < frames; ++i)
    for (int c = 0; c < 2; ++c)
      pcm[size_t(2 * i + c)] = int16_t(8000 * std::sin(0.031 * double(i) * (c + 1)) +
                                       3000 * std::sin(0.0071 * double(i)));
  return pcm;
}

// Null options leave the defaults of varq_encoder_settings_init in force. The frame count is half
// the sample count, so pcm has to be interleaved stereo.
std::vector<uint8_t> encode(const std::vector<int16_t>& pcm, const char* options = nullptr) {
  varq_encoder_settings s;
  varq_encoder_settings_init(&s);
  s.options = options;
  Sink sink;
  const varq_output out{Sink::write, Sink::seek};
  int error = 0;
  varq_encoder* e = varq_encoder_create(&s, &out, &sink, &error);
  EXPECT_NE(e, nullptr) << varq_errname(error);
  EXPECT_EQ(varq_encoder_write_s16(e, pcm.data(), long(pcm.size() / 2)), 0);
  EXPECT_EQ(varq_encoder_finish(e), 0);
  varq_encoder_close(e);
  return sink.bytes;
}

// Every case gets a fresh encoder, and the code and the returned pointer have to agree: an encoder
// exists exactly when the code is VARQ_OK.
TEST(LibraryFaults, OptionValuesMustBeNumbersAsVqpencWantsThem) {
  struct Case {
    const char* options;
    int error;
  };
  // "5x" and "16000Hz" start with a number and are still refused, so a value has to be a number to
  // its last character. --scale takes one number or a pair, while --kbd is refused with one and
  // accepted with two.
  const Case cases[] = {
      {"--scale abc", VARQ_EINVAL},  {"--quality abc", VARQ_EINVAL}, {"--quality 5x", VARQ_EINVAL},
      {"--ms three", VARQ_EINVAL},   {"--nmt ''", VARQ_EINVAL},      {"--kbd 1", VARQ_EINVAL},
      {"--bw 16000Hz", VARQ_EINVAL}, {"--scale 0.5", VARQ_OK},       {"--scale 0.5,0.7", VARQ_OK},
      {"--ms 3 --nmt 7.5", VARQ_OK}, {"--kbd 1.5,2", VARQ_OK},       {"--quality 6.5", VARQ_OK},
  };
  for (const Case& c : cases) {
    varq_encoder_settings s;
    varq_encoder_settings_init(&s);
    s.options = c.options;
    Sink sink;
    const varq_output out{Sink::write, Sink::seek};
    // Starts at a value that no case expects, so the accepted cases also prove that create writes
    // the code on success.
    int error = 1;
    varq_encoder* e = varq_encoder_create(&s, &out, &sink, &error);
    EXPECT_EQ(error, c.error) << c.options;
    EXPECT_EQ(e != nullptr, c.error == VARQ_OK) << c.options;
    // For the refused cases e is null here, so this also needs varq_encoder_close to accept null.
    varq_encoder_close(e);
  }
}

// A seek that exists but fails makes finish answer VARQ_EWRITE, because the header at the front
// could not be updated. An output with no seek at all is a legitimate pipe, and finish answers
// VARQ_OK.
TEST(LibraryFaults, FinishReportsAHeaderThatCouldNotBePatched) {
  const std::vector<int16_t> pcm = music_pcm(5000);
  struct Case {
    bool has_seek, seek_fails;
    int finish;
  };
  for (const Case c :
       {Case{true, false, VARQ_OK}, Case{true, true, VARQ_EWRITE}, Case{false, false, VARQ_OK}}) {
    varq_encoder_settings s;
    varq_encoder_settings_init(&s);
    Sink sink;
    sink.seek_fails = c.seek_fails;
    const varq_output out{Sink::write, c.has_seek ? Sink::seek : nullptr};
    varq_encoder* e = varq_encoder_create(&s, &out, &sink, nullptr);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(varq_encoder_write_s16(e, pcm.data(), 5000), 0);
    EXPECT_EQ(varq_encoder_finish(e), c.finish) << c.has_seek << c.seek_fails;
    // The final header can be fetched in all three cases, even after finish has failed, so a
    // caller can put it in place by its own means. It has to be asked for before close.
    uint8_t header[VARQ_HEADER_BYTES];
    EXPECT_EQ(varq_encoder_header(e, header), 0);
    varq_encoder_close(e);
  }
}

TEST(LibraryFaults, TagItemsFollowTheApeRules) {
  // The keys of 255 and 300 characters stand on either side of the upper limit. The huge value is
  // 20 * 1048576 = 20971520 bytes.
  const std::string long_key(300, 'K'), max_key(255, 'K'), huge(std::size_t{20} << 20, 'x');
  struct Case {
    std::string key, value;
    int error;
  };
  // "Ti" and "T" mark the lower limit of two characters. The accepted non-ASCII title holds
  // sequences of two, three and four bytes, so all the multi-byte lengths of UTF-8 pass. "id3" in
  // small letters shows that the check for reserved keys does not depend on capitals.
  const Case cases[] = {
      {"Title", "An example", VARQ_OK},
      {"Ti", "two characters", VARQ_OK},
      {max_key, "255 characters", VARQ_OK},
      {"Title", "caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x8E\xB5", VARQ_OK},
      {"T", "one character", VARQ_EINVAL},
      {long_key, "300 characters", VARQ_EINVAL},
      {"", "empty", VARQ_EINVAL},
      {"T\xC3\xAFtle", "not ASCII", VARQ_EINVAL},
      {"Ti\ttle", "a control character", VARQ_EINVAL},
      {"TAG", "reserved", VARQ_EINVAL},
      {"id3", "reserved", VARQ_EINVAL},
      {"OggS", "reserved", VARQ_EINVAL},
      {"MP+", "reserved", VARQ_EINVAL},
      {"Title", "caf\xE9", VARQ_EINVAL},           // Latin-1
      {"Title", "\xC0\xAF", VARQ_EINVAL},          // overlong
      {"Title", "\xED\xA0\x80", VARQ_EINVAL},      // surrogate
      {"Title", "\xF4\x90\x80\x80", VARQ_EINVAL},  // above U+10FFFF
      {"Comment", huge, VARQ_EINVAL},              // more than a reader takes
  };
  for (const Case& c : cases) {
    varq_encoder_settings s;
    varq_encoder_settings_init(&s);
    Sink sink;
    const varq_output out{Sink::write, Sink::seek};
    varq_encoder* e = varq_encoder_create(&s, &out, &sink, nullptr);
    ASSERT_NE(e, nullptr);
    // The failure message takes the first 20 bytes of key and value, otherwise the huge comment
    // would be printed whole.
    EXPECT_EQ(varq_encoder_tag(e, c.key.c_str(), c.value.c_str()), c.error)
        << c.key.substr(0, 20) << " = " << c.value.substr(0, 20);
    varq_encoder_close(e);
  }
}

// An APE 2.0 tag of the given items (flags 0: text, 2: binary), header and footer.
std::vector<uint8_t> ape_tag(
    const std::vector<std::tuple<std::string, std::string, uint32_t>>& items) {
  std::vector<uint8_t> body;
  // Writes the lowest byte first, whatever the machine's own order: 2000, or 0x7D0, becomes D0 07
  // 00 00.
  auto le32 = [](std::vector<uint8_t>& v, uint32_t x) {
    for (int k = 0; k < 4; ++k) v.push_back(uint8_t(x >> (8 * k)));
  };
  for (const auto& [key, value, flags] : items) {
    // An item is the value's size, its flags, the key with a closing zero, then the value. The
    // value has no terminator, so its size alone marks the end, and it may contain zero bytes.
    le32(body, uint32_t(value.size()));
    le32(body, flags);
    body.insert(body.end(), key.begin(), key.end());
    body.push_back(0);
    body.insert(body.end(), value.begin(), value.end());
  }
  // Reads body and items by reference, so it may be called only once the body is complete. The
  // size field counts the items and the 32-byte footer but not the header. The name and four
  // numbers make 8 + 16 = 24 bytes, and the resize adds the 8 reserved zeros.
  auto frame = [&](uint32_t flags) {
    std::vector<uint8_t> f = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    le32(f, 2000);
    le32(f, uint32_t(body.size() + 32));
    le32(f, uint32_t(items.size()));
    le32(f, flags);
    f.resize(32, 0);
    return f;
  };
  // Bit 31 says that the tag has a header, and bit 29 marks this block as that header. The footer
  // below therefore carries bit 31 alone.
  std::vector<uint8_t> tag = frame(0xA0000000u);
  tag.insert(tag.end(), body.begin(), body.end());
  const std::vector<uint8_t> footer = frame(0x80000000u);
  tag.insert(tag.end(), footer.begin(), footer.end());
  return tag;
}

TEST(LibraryFaults, TagsComeAsUtf8WithEveryValueAndPicturesInBothForms) {
  std::vector<uint8_t> bytes = encode(music_pcm(3000));
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg bytes";
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "png bytes";
  // The explicit lengths 13 and 10 keep the zeros inside the strings, where a plain literal would
  // end at the first one. The title is split into pieces because a hex escape takes every hex
  // digit that follows: "\xAFb" would be read as one escape.
  const std::vector<uint8_t> tag =
      ape_tag({{"Artist", std::string("One\0Two\0Three", 13), 0},
               {"Title",
                "a\xC0\xAF"
                "b\xED\xA0\x80"
                "c\xF4\x90\x80\x80"
                "d\xE9",
                0},
               {"Cover Art (Front)", std::string("cover.jpg\0", 10) + jpeg, 2},
               {"Cover Art (Back)", png, 2}});
  bytes.insert(bytes.end(), tag.begin(), tag.end());
  Opened o(bytes);
  ASSERT_NE(o.d, nullptr);
  // The key is found whatever its case. varq_tag joins the values with "; ", while varq_tag_value
  // hands them out singly, counted from 0, so index 3 of three values is null.
  EXPECT_STREQ(varq_tag(o.d, "artist"), "One; Two; Three");
  ASSERT_EQ(varq_tag_value_count(o.d, "Artist"), 3);
  EXPECT_STREQ(varq_tag_value(o.d, "Artist", 2), "Three");
  EXPECT_EQ(varq_tag_value(o.d, "Artist", 3), nullptr);
  EXPECT_EQ(varq_tag_value_count(o.d, "Album"), 0);
  // U+FFFD in UTF-8. The title's bad runs are 2, 3, 4 and 1 bytes long, so ten of these are
  // expected between the letters.
  const std::string fffd = "\xEF\xBF\xBD";
  // Each byte of a sequence that is not UTF-8 becomes one replacement character.
  EXPECT_EQ(std::string(varq_tag(o.d, "Title")), "a" + fffd + fffd + "b" + fffd + fffd + fffd +
                                                     "c" + fffd + fffd + fffd + fffd + "d" + fffd);
  // The item list covers text and binary items, four here, while varq_tag_count below counts the
  // two text ones. An index into one list does not fit the other.
  ASSERT_EQ(varq_item_count(o.d), 4);
  const char* key = nullptr;
  int binary = -1;
  ASSERT_EQ(varq_item_at(o.d, 2, &key, &binary), 0);
  EXPECT_STREQ(key, "Cover Art (Front)");
  EXPECT_EQ(binary, 1);
  EXPECT_EQ(varq_item_at(o.d, 4, &key, &binary), VARQ_EINVAL);
  EXPECT_EQ(varq_tag_count(o.d), 2);
  struct Want {
    const char* key;
    std::string name, data;
  };
  // A null key gives the front cover. Its value starts with a file name and a zero, which are
  // split off into the name. The back cover starts directly with the picture, so its name is
  // empty, not null, and its data is the whole value.
  for (const Want& w :
       {Want{nullptr, "cover.jpg", jpeg}, Want{"cover art (front)", "cover.jpg", jpeg},
        Want{"Cover Art (Back)", "", png}}) {
    const char* name = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(varq_picture(o.d, w.key, &name, &data, &size), 0);
    EXPECT_EQ(std::string(name), w.name);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), w.data);
  }
  EXPECT_EQ(varq_picture(o.d, "Cover Art (Artist)", nullptr, nullptr, nullptr), VARQ_EINVAL);
}

// Independent blocks, each with its own decoder or encoder, so a setting or position from one
// cannot reach the next.
TEST(LibraryFaults, SmallerFaults) {
  const std::vector<uint8_t> bytes = encode(music_pcm(20000));
  {
    Opened o(bytes);
    ASSERT_NE(o.d, nullptr);
    for (const int mode : {-1, 4, 99}) EXPECT_EQ(varq_set_gain(o.d, mode, 0, 1.0f), VARQ_EINVAL);
    for (const int mode : {0, 1, 2, 3}) EXPECT_EQ(varq_set_gain(o.d, mode, 1, 1.0f), VARQ_OK);
    EXPECT_EQ(varq_set_gain(o.d, 0, 0, std::numeric_limits<float>::infinity()), VARQ_EINVAL);
  }
  {
    // A failed seek leaves the position where it was.
    Opened o(bytes);
    ASSERT_EQ(varq_seek(o.d, 5000), 0);
    // The stream has 20000 frames and its end is a valid target, so 20001 is the first position
    // out of range.
    EXPECT_EQ(varq_seek(o.d, 20001), VARQ_EINVAL);
    EXPECT_EQ(varq_tell(o.d), 5000u);
    // The header of the cut stream still promises 20000 frames. Seeking to 19000 therefore passes
    // the range check and fails only when the data runs out, which is why the code differs from
    // the one above.
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(bytes.size() / 2));
    Opened c(cut);
    ASSERT_NE(c.d, nullptr);
    ASSERT_EQ(varq_seek(c.d, 100), 0);
    EXPECT_EQ(varq_seek(c.d, 19000), VARQ_ETRUNCATED);
    EXPECT_EQ(varq_tell(c.d), 100u);
    int16_t pcm[2 * 10];
    EXPECT_EQ(varq_read_s16(c.d, pcm, 10), 10);
  }
  // A header cut short is no stream.
  for (const std::size_t n : {std::size_t(23), std::size_t(24)}) {
    const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + long(n));
    Opened o(head);
    EXPECT_EQ(o.d, nullptr) << n;
    EXPECT_EQ(o.error, VARQ_ETRUNCATED) << n;
  }
  {
    // A frame count of 0xFFFFFFFF: a length the size allows, then the real one from the end.
    std::vector<uint8_t> odd = bytes;
    for (int k = 4; k < 8; ++k) odd[size_t(k)] = 0xFF;
    Opened o(odd);
    ASSERT_NE(o.d, nullptr);
    varq_info info{};
    ASSERT_EQ(varq_get_info(o.d, &info), 0);
    // While the length is an estimate, it has to stay below 20 * 20000 = 400000. Reading to the
    // end replaces it with the true count, and info has to be fetched again to see that.
    EXPECT_LT(info.total_samples, 20000u * 20);
    EXPECT_EQ(varq_total_is_exact(o.d), 0);
    EXPECT_EQ(read_all(o.d).size(), 2u * 20000);
    ASSERT_EQ(varq_get_info(o.d, &info), 0);
    EXPECT_EQ(info.total_samples, 20000u);
    EXPECT_EQ(varq_total_is_exact(o.d), 1);
  }
  {
    // NaN carries no level: it is encoded as silence.
    const std::vector<float> nan(2 * 3000, std::numeric_limits<float>::quiet_NaN());
    const std::vector<float> zero(2 * 3000, 0.0f);
    std::vector<uint8_t> streams[2];
    // Round 0 encodes the NaNs and round 1 the zeros, with equal settings, so the streams have to
    // match to the last byte.
    for (int k = 0; k < 2; ++k) {
      varq_encoder_settings s;
      varq_encoder_settings_init(&s);
      Sink sink;
      const varq_output out{Sink::write, Sink::seek};
      varq_encoder* e = varq_encoder_create(&s, &out, &sink, nullptr);
      ASSERT_EQ(varq_encoder_write_float(e, (k == 0 ? nan : zero).data(), 3000), 0);
      ASSERT_EQ(varq_encoder_finish(e), 0);
      varq_encoder_close(e);
      streams[k] = sink.bytes;
    }
    EXPECT_EQ(streams[0], streams[1]);
  }
}

// An input that fails after `good` bytes, reporting the failure or not.
struct Failing {
  const std::vector<uint8_t>* bytes;
  int64_t pos = 0;
  int64_t good = 0;
  // True makes a failed read return VARQ_READ_ERROR. False returns 0, which looks like a normal
  // end of input.
  bool report = true;
  bool length_known = true;
  static size_t read(void* u, void* buf, size_t n) {
    auto& f = *static_cast<Failing*>(u);
    if (f.pos >= f.good) return f.report ? VARQ_READ_ERROR : 0;
    // Shortens the read at the limit: with good 500, pos 480 and n 100, this call gives 20 bytes
    // and the next one fails. The check above keeps the difference positive.
    n = std::min<size_t>(n, size_t(std::min<int64_t>(f.good, int64_t(f.bytes->size())) - f.pos));
    std::memcpy(buf, f.bytes->data() + f.pos, n);
    f.pos += int64_t(n);
    return n;
  }
  static int seek(void* u, int64_t offset, int whence) {
    // Positions past `good` are accepted here, and the failure then shows at the next read.
    auto& f = *static_cast<Failing*>(u);
    const int64_t size = int64_t(f.bytes->size());
    f.pos = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.pos : size) + offset;
    return 0;
  }
  static int64_t tell(void* u) { return static_cast<Failing*>(u)->pos; }
  static int64_t length(void* u) {
    auto& f = *static_cast<Failing*>(u);
    // -1 is the answer for an input that does not know its length.
    return f.length_known ? int64_t(f.bytes->size()) : -1;
  }
};

// The library's own file input says when a read fails: a folder opens but cannot be read.
TEST(LibraryFaults, FileThatCannotBeReadIsAReadError) {
  int error = 0;
  varq_decoder* d = varq_open_file(test::scratch_dir("unreadable_input").c_str(), &error);
  EXPECT_EQ(d, nullptr);
  // A path that does not exist answers VARQ_EREAD instead, so callers can tell a failed open from
  // a failed read.
  EXPECT_EQ(error, VARQ_EIO) << varq_errname(error);
  varq_close(d);
}

TEST(LibraryFaults, ReadErrorsAreNotTruncationAndUnknownLengthsStillSeek) {
  const std::vector<uint8_t> bytes = encode(music_pcm(60000));
  for (const bool report : {true, false}) {
    Failing f{&bytes, 0, int64_t(bytes.size() / 2), report};
    // With read alone the decoder has to treat the input as a pipe.
    const varq_io io{Failing::read, nullptr, nullptr, nullptr};
    int error = 0;
    varq_decoder* d = varq_open_io(&io, &f, &error);
    ASSERT_NE(d, nullptr);
    int last = 0;
    int16_t pcm[2 * 4096];
    // Runs until 0 and not until the first error, so it also proves that reading ends after a
    // failure. The last negative code is kept.
    for (long n; (n = varq_read_s16(d, pcm, 4096)) != 0;)
      if (n < 0) last = int(n);
    EXPECT_EQ(last, report ? VARQ_EIO : VARQ_ETRUNCATED) << varq_errname(last);
    varq_close(d);
  }
  const std::vector<int16_t> want = [&] {
    Opened o(bytes);
    return read_all(o.d);
  }();
  // All bytes can be read this time, and the length alone is unknown.
  Failing f{&bytes, 0, int64_t(bytes.size()), true, false};
  const varq_io io{Failing::read, Failing::seek, Failing::tell, Failing::length};
  int error = 0;
  varq_decoder* d = varq_open_io(&io, &f, &error);
  ASSERT_NE(d, nullptr) << varq_errname(error);
  EXPECT_EQ(read_all(d), want);
  ASSERT_EQ(varq_seek(d, 1000), 0);
  int16_t pcm[2 * 100];
  ASSERT_EQ(varq_read_s16(d, pcm, 100), 100);
  // Frame 1000 starts at sample 2 * 1000 = 2000, and 100 frames are 200 samples.
  EXPECT_TRUE(std::equal(pcm, pcm + 200, want.begin() + 2000));
  varq_info info{};
  ASSERT_EQ(varq_get_info(d, &info), 0);
  // The average bit rate needs the input's size, so it is 0 here, while the total number of
  // samples is still right.
  EXPECT_EQ(info.bitrate_kbps, 0.0);
  EXPECT_EQ(info.total_samples, 60000u);
  varq_close(d);
}

TEST(LibraryFaults, InstantBitRateRawPositionVersionAndErrorNames) {
  const std::vector<uint8_t> bytes = encode(music_pcm(100000));
  Opened o(bytes);
  varq_info info{};
  ASSERT_EQ(varq_get_info(o.d, &info), 0);
  // Nothing has been decoded yet, so there is no current bit rate.
  EXPECT_EQ(varq_bitrate_instant(o.d), 0.0);
  int16_t pcm[2 * 4096];
  int64_t before = varq_raw_tell(o.d);
  EXPECT_GE(before, 24);
  for (int k = 0; k < 10; ++k) {
    // Ten reads take 40960 of the 100000 frames, so each one has to be full. Each read also spans
    // several coded frames, so the raw position has to move on every time.
    ASSERT_EQ(varq_read_s16(o.d, pcm, 4096), 4096);
    const double kbps = varq_bitrate_instant(o.d);
    EXPECT_GT(kbps, info.bitrate_kbps / 3) << k;
    EXPECT_LT(kbps, info.bitrate_kbps * 3) << k;
    const int64_t at = varq_raw_tell(o.d);
    EXPECT_GT(at, before);
    EXPECT_LE(at, int64_t(bytes.size()));
    before = at;
  }
  char version[32];
  // Built from the header's macros, so the test fails if the header and the library disagree on
  // the version.
  std::snprintf(version, sizeof version, "%d.%d.%d", VARQ_VERSION_MAJOR, VARQ_VERSION_MINOR,
                VARQ_VERSION_PATCH);
  EXPECT_STREQ(varq_version(), version);
  // codes and names run in parallel, so a new code needs its name at the same place in the second
  // list.
  const varq_error codes[] = {VARQ_OK,         VARQ_EFAULT,   VARQ_ENOMEM,    VARQ_EREAD,
                              VARQ_ENOTSTREAM, VARQ_EVERSION, VARQ_EBADFRAME, VARQ_ETRUNCATED,
                              VARQ_ENOSEEK,    VARQ_EINVAL,   VARQ_EWRITE,    VARQ_ESTATE,
                              VARQ_EIO};
  const char* names[] = {"VARQ_OK",         "VARQ_EFAULT",   "VARQ_ENOMEM",    "VARQ_EREAD",
                         "VARQ_ENOTSTREAM", "VARQ_EVERSION", "VARQ_EBADFRAME", "VARQ_ETRUNCATED",
                         "VARQ_ENOSEEK",    "VARQ_EINVAL",   "VARQ_EWRITE",    "VARQ_ESTATE",
                         "VARQ_EIO"};
  for (std::size_t k = 0; k < std::size(codes); ++k) {
    EXPECT_STREQ(varq_errname(codes[k]), names[k]);
    EXPECT_STRNE(varq_strerror(codes[k]), "unknown error");
  }
  EXPECT_STREQ(varq_errname(-99), "VARQ_UNKNOWN");
}

}  // namespace
}  // namespace varq::libtest
