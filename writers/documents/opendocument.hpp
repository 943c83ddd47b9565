#pragma once
// What the OpenDocument packages share: the manifest that names the package's media type, and
// the package itself ("mimetype", the manifest, then "content.xml").
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "writers/package.hpp"

namespace parlevo {

inline std::string opendocument_manifest(std::string_view media_type) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">\n"
      "  <manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"";
  text += media_type;
  text +=
      "\"/>\n"
      "  <manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>\n"
      "</manifest:manifest>";
  return text;
}

// The entries of an OpenDocument package. Readers of OpenDocument refuse a package without a
// manifest.
inline std::vector<PackageEntry> opendocument_entries(std::string_view media_type,
                                                      Package::StreamedContent write_content) {
  return {fixed_entry("mimetype", EntryMethod::Stored, std::string(media_type)),
          fixed_entry("META-INF/manifest.xml", EntryMethod::Deflated, opendocument_manifest(media_type)),
          streamed_entry("content.xml", std::move(write_content))};
}

}  // namespace parlevo
