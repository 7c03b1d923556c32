// The metadata blocks of FLAC inputs, read through libFLAC.
#include <cstring>
#include <memory>

#include "encoder/messages.h"
#include "encoder/tag_import.h"

#if VARQ_HAVE_FLAC
#include <FLAC/metadata.h>
#endif

namespace varq::enc {

#if VARQ_HAVE_FLAC

namespace {

// Lets unique_ptr release the libFLAC iterator on each way out of the import, the early return
// included.
struct IteratorFree {
  void operator()(FLAC__Metadata_SimpleIterator* it) const {
    FLAC__metadata_simple_iterator_delete(it);
  }
};
struct BlockFree {
  void operator()(FLAC__StreamMetadata* b) const { FLAC__metadata_object_delete(b); }
};
using Block = std::unique_ptr<FLAC__StreamMetadata, BlockFree>;

// Splits each entry at its first '=', so "ARTIST=A=B" gives the name "ARTIST" and the value "A=B".
// An entry without '=' or with nothing before it is skipped; an empty value is still passed on.
void take_comments(const FLAC__StreamMetadata_VorbisComment& vc, std::vector<VorbisField>& out) {
  for (FLAC__uint32 i = 0; i < vc.num_comments; ++i) {
    const std::string_view entry(reinterpret_cast<const char*>(vc.comments[i].entry),
                                 vc.comments[i].length);
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    out.push_back({std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1))});
  }
}

}  // namespace

// Gathers the fields of all comment blocks before converting them, so values of one key spread
// over several blocks still end up in one item.
void import_flac_metadata(TagList& tags, const char* name) {
  std::unique_ptr<FLAC__Metadata_SimpleIterator, IteratorFree> it(
      FLAC__metadata_simple_iterator_new());
  // The file is opened read-only (`true`); a file libFLAC can't open or parse adds nothing and
  // gives no message.
  if (!it || !FLAC__metadata_simple_iterator_init(it.get(), name, true, false)) return;
  std::vector<VorbisField> fields;
  std::vector<Block> pictures;
  do {
    const FLAC__MetadataType type = FLAC__metadata_simple_iterator_get_block_type(it.get());
    if (type != FLAC__METADATA_TYPE_VORBIS_COMMENT && type != FLAC__METADATA_TYPE_PICTURE) continue;
    // libFLAC hands over a copy of the block that the caller must delete, hence the owning
    // pointer. A block that can't be read is null and is skipped, and the walk goes on.
    Block block(FLAC__metadata_simple_iterator_get_block(it.get()));
    if (!block) continue;
    if (type == FLAC__METADATA_TYPE_VORBIS_COMMENT)
      take_comments(block->data.vorbis_comment, fields);
    else
      pictures.push_back(std::move(block));
  } while (FLAC__metadata_simple_iterator_next(it.get()));
  import_vorbis_comments(tags, fields);
  // `p` and the views built from it point into the block's memory, so `pictures` must own the
  // blocks until this loop is done.
  for (const Block& b : pictures) {
    const FLAC__StreamMetadata_Picture& p = b->data.picture;
    // libFLAC stores the file's 32-bit picture type as it stands in an enum field; a value
    // outside the enum must not be loaded as one.
    uint32_t type = 0;
    static_assert(sizeof p.type == sizeof type);
    std::memcpy(&type, &p.type, sizeof type);
    import_picture(tags, type, p.mime_type != nullptr ? p.mime_type : "",
                   {reinterpret_cast<const char*>(p.data), p.data_length});
  }
}

#else

void import_flac_metadata(TagList&, const char* name) {
  say("WARNING: built without libFLAC: the tags of '%s' are not taken over.\n", name);
}

#endif

}  // namespace varq::enc
