#pragma once
// The namespaces by which the Word readers and writers recognise elements and attributes
// (never by their prefixes).

#include <string_view>

namespace ov_docx::ns {

// WordprocessingML main, written with the prefix w:.
inline constexpr std::string_view w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// Relationship references inside document parts, r:.
inline constexpr std::string_view r = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// The package relationships of ".rels" parts (no prefix).
inline constexpr std::string_view rels = "http://schemas.openxmlformats.org/package/2006/relationships";
// Markup compatibility, mc:.
inline constexpr std::string_view mc = "http://schemas.openxmlformats.org/markup-compatibility/2006";
// DrawingML main (a:) and its Word placement (wp:), for pictures.
inline constexpr std::string_view a = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view wp = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";

}  // namespace ov_docx::ns
