#pragma once
// The running header and footer of a Word document: the header and footer parts its sections
// name, read into the model's page (left, centre and right texts, "{page}" and "{pages}" for the
// page fields, lines separated by line feeds).

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ov_docx/import/error.hpp"
#include "ov_docx/import/report.hpp"
#include "ov_docx/import/texts.hpp"
#include "ov_docx/xml.hpp"
#include "ov_model/page.hpp"

namespace ov_docx::import::running {

// One line of a header or footer while it is gathered.
struct Row {
  std::vector<std::string> cells{std::string()};  // never empty; a tab begins a new cell
  std::string align = "left";                      // "left", "center" or "right"
};

// One open complex field of a paragraph.
struct Field {
  std::string instr;
  bool separated = false;
  // The first word of the instruction, ASCII upper-cased; empty without one.
  static std::string kind(std::string_view instr);
};

std::expected<ov_model::Page, ImportError> page(const Texts& texts, const Rels& rels, xml::Node body,
                                                Report& report);
void paragraph(xml::Node p, std::vector<Row>& rows, Report& report);
void walk(xml::Node node, std::vector<Row>& rows, std::vector<Field>& fields, Report& report);
void picture(xml::Node element, Report& report);
// "{page}" for PAGE, "{pages}" for NUMPAGES and SECTIONPAGES, empty for other kinds.
std::string_view token(std::string_view kind);
void push(std::vector<Row>& rows, std::string_view text);
ov_model::Line to_line(const std::vector<Row>& rows);
std::string line(const std::vector<Row>& rows);

}  // namespace ov_docx::import::running
