#pragma once
// Tags carried over from the input: its APE and ID3v1 tags and the names in its path.
#include <string>

#include "encoder/tag_list.h"

namespace varq::enc {

// Nothing is imported for devices, standard input or unreadable files; damaged tags are skipped.
// `quiet` (a quiet option anywhere on the command line) keeps the path's fields off the console.
void collect_input_tags(TagList& tags, const char* input_name, bool quiet);

// The input's absolute path (relative names are joined to the current directory).
std::string full_input_path(const char* input_name);

// Adds Artist, Album, Title, Track and Year from the path, when it matches a pattern.
void import_path_names(TagList& tags, const std::string& path, bool quiet);

}  // namespace varq::enc
