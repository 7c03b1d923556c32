#pragma once
// Tags carried over from the input: its APE and ID3v1 tags and the names in its path.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "encoder/tag_list.h"

namespace varq::enc {

inline constexpr uint32_t kBinaryItem = 2;  // APE item flags: binary data, writable
// Pictures are kept small enough that every reader still takes the whole tag (16 MiB).
inline constexpr size_t kMaxPictureBytes = size_t(4) << 20;
inline constexpr size_t kMaxImportedPictureBytes = size_t(8) << 20;  // all of one input's

struct VorbisField {
  std::string name, value;
};

// Nothing is imported for devices, standard input or unreadable files; damaged tags are skipped.
// `quiet` (a quiet option anywhere on the command line) keeps the path's fields off the console.
void collect_input_tags(TagList& tags, const char* input_name, bool quiet);

// The input's absolute path (relative names are joined to the current directory).
std::string full_input_path(const char* input_name);

// Adds Artist, Album, Title, Track and Year from the path, when it matches a pattern; a key
// that is present already (imported or set) is kept.
void import_path_names(TagList& tags, const std::string& path, bool quiet);

// A FLAC file's Vorbis comments and pictures (import_vorbis_comments, import_picture).
void import_flac_metadata(TagList& tags, const char* name);

// Vorbis comments as APE items: the usual fields under their APE keys (TITLE Title, ARTIST
// Artist, ALBUMARTIST "Album Artist", DATE Year, GENRE, COMPOSER, COMMENT, ISRC, ...), track and
// disc numbers with their totals as "Track" and "Disc" ("3/12"), the rest under their own names.
// The values of one key become one item of zero-separated values; keys present are kept.
void import_vorbis_comments(TagList& tags, const std::vector<VorbisField>& fields);

// A picture as the APE cover-art item of its type ("Cover Art (Front)" for the front cover),
// "file name\0data"; the first picture of a type is kept; a picture over 4 MiB, or beyond 8 MiB
// of pictures in all, is passed over.
void import_picture(TagList& tags, uint32_t type, std::string_view mime, std::string_view data);

// `--cover FILE`: "Cover Art (Front)" from the file, as "file name\0data"; -1 after a message
// when the file cannot be read or is larger than 4 MiB.
[[nodiscard]] int add_cover_option(TagList& tags, const char* file);

}  // namespace varq::enc
