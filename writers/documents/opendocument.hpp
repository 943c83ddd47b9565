#pragma once
// What the OpenDocument packages share: the manifest that names the package's media type.
#include <string>
#include <string_view>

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

}  // namespace parlevo
