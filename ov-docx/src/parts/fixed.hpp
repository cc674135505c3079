/*
 * Holds the XML declaration, namespace strings and content type stem that the part writers paste
 * into their output, plus a decimal formatter, so that separately built parts agree on these
 * strings byte for byte.
 */
#pragma once
// The fixed texts every exported part is written with.

#include <cstdint>
#include <string>
#include <string_view>

namespace ov_docx::parts::fixed {

inline constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// Two complete attributes for a root element, unlike the bare URIs below, which the caller puts
// between quotes.
inline constexpr std::string_view kWR =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
inline constexpr std::string_view kMC = "http://schemas.openxmlformats.org/markup-compatibility/2006";
inline constexpr std::string_view kW14 = "http://schemas.microsoft.com/office/word/2010/wordml";
inline constexpr std::string_view kW15 = "http://schemas.microsoft.com/office/word/2012/wordml";
inline constexpr std::string_view kPkgRel = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// A stem: the caller appends an ending such as .styles+xml.
inline constexpr std::string_view kWML = "application/vnd.openxmlformats-officedocument.wordprocessingml";
inline constexpr std::string_view kCarrier = "urn:quillmark:carrier";

// A number in decimal.
inline std::string num(std::int64_t v) { return std::to_string(v); }

}  // namespace ov_docx::parts::fixed
