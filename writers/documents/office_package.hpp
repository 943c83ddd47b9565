#pragma once
// What the Office Open XML packages (DOCX, XLSX) share: the XML declaration of their parts, the
// content types of the parts and the relationships that lead a reader from one part to the next.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlevo {

inline constexpr std::string_view OFFICE_XML_DECLARATION =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

struct PartRelationship {
  std::string_view id;
  std::string_view type;  // the name after ".../officeDocument/2006/relationships/"
  std::string_view target;
};

inline std::string relationships_part(const std::vector<PartRelationship>& relationships) {
  std::string text(OFFICE_XML_DECLARATION);
  text += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const PartRelationship& relationship : relationships) {
    text += "<Relationship Id=\"";
    text += relationship.id;
    text += "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    text += relationship.type;
    text += "\" Target=\"";
    text += relationship.target;
    text += "\"/>";
  }
  return text + "</Relationships>";
}

// The package's own relationship: its main part.
inline std::string package_relationships(std::string_view main_part) {
  return relationships_part({{"rId1", "officeDocument", main_part}});
}

// Relationship parts and other XML by their extension, `more_defaults` (extension, type) after
// them, then the content type of each named part (its name from "/", its type after
// "application/vnd.openxmlformats-officedocument.").
inline std::string content_types_part(const std::vector<std::pair<std::string_view, std::string_view>>& more_defaults,
                                      const std::vector<std::pair<std::string_view, std::string_view>>& parts) {
  std::string text(OFFICE_XML_DECLARATION);
  text +=
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  for (const auto& [extension, type] : more_defaults) {
    text += "<Default Extension=\"";
    text += extension;
    text += "\" ContentType=\"";
    text += type;
    text += "\"/>";
  }
  for (const auto& [part, type] : parts) {
    text += "<Override PartName=\"";
    text += part;
    text += "\" ContentType=\"application/vnd.openxmlformats-officedocument.";
    text += type;
    text += "\"/>";
  }
  return text + "</Types>";
}

}  // namespace parlevo
