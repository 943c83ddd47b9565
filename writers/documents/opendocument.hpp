#pragma once
// What the OpenDocument packages share: the manifest that names the package's media type, and
// the package itself ("mimetype", the manifest, then "content.xml").
#include <expected>
#include <functional>
#include <string>
#include <string_view>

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

inline std::expected<void, std::string> write_opendocument_package(
    const std::string& destPath, std::string_view media_type, const std::function<void(TextSink&)>& write_content) {
  auto package = Package::create(destPath);
  if (!package) return std::unexpected(std::move(package.error()));
  if (auto added = package->add_entry("mimetype", EntryMethod::Stored, media_type); !added) return added;
  // Readers of OpenDocument refuse a package without a manifest.
  if (auto added =
          package->add_entry("META-INF/manifest.xml", EntryMethod::Deflated, opendocument_manifest(media_type));
      !added)
    return added;
  if (auto added = package->add_streamed_entry("content.xml", write_content); !added) return added;
  return package->finish();
}

}  // namespace parlevo
