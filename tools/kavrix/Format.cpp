/*
 * Turns a command's results into csv or json output. The builder functions make fields that hold
 * their value already in its printed form, with `raw` marking numbers, true, false and null so
 * that json leaves them unquoted. PrintRecords picks the csv or json printer by the Format and
 * prints nothing for text. AddFormatOption fills a shared Format as the parser meets --format, so
 * the command's callback reads the choice after parsing.
 */
#include "Format.h"

#include <cctype>
#include <cstdio>

namespace kavrix::cli {

void AddFormatOption(CLI::App* sub, const std::shared_ptr<Format>& format) {
  // Read by hand rather than by the parser's mapping, whose help and complaints show its
  // own notation ({csv->1,json->2,text->0}).
  sub->add_option_function<std::string>(
         "--format",
         [format](const std::string& text) {
           std::string name = text;
           // Lowercasing first accepts any case, such as JSON or Csv; the error message quotes the
           // text as typed.
           for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
           if (name == "text") *format = Format::Text;
           else if (name == "csv") *format = Format::Csv;
           else if (name == "json") *format = Format::Json;
           else throw CLI::ValidationError("--format", "'" + text + "' is not one of text, csv or json");
         },
         "Output for people (text) or programs (csv, json)")
      ->default_str("text");
}

Field Text(const std::string& key, const std::string& value) { return {key, value, false}; }
Field Number(const std::string& key, std::uint64_t value) { return {key, std::to_string(value), true}; }
Field Decimal(const std::string& key, double value, int places) {
  char text[64];
  // The value is rounded to `places` decimals, e.g. Decimal("v", 2.5, 3) gives "2.500".
  std::snprintf(text, sizeof text, "%.*f", places, value);
  return {key, text, true};
}
// Flag and Null are raw, so json prints a bare true, false or null.
Field Flag(const std::string& key, bool value) { return {key, value ? "true" : "false", true}; }
Field Null(const std::string& key) { return {key, "null", true}; }

namespace {

std::string CsvCell(const Field& f) {
  // Raw values are never quoted; the null marker becomes an empty cell, so a missing serial shows
  // as nothing between two commas.
  if (f.raw) return f.value == "null" ? "" : f.value;
  // A cell is quoted only when it holds a comma, quote, CR or LF; inner quotes are doubled, so
  // a"b,c becomes "a""b,c".
  if (f.value.find_first_of(",\"\n\r") == std::string::npos) return f.value;
  std::string q = "\"";
  for (char c : f.value) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

std::string JsonString(const std::string& s) {
  std::string q = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') q += '\\', q += static_cast<char>(c);
    else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      q += esc;
    } else q += static_cast<char>(c);
  }
  return q + "\"";
}

void PrintObject(std::ostream& out, const Record& r) {
  out << "{";
  for (std::size_t i = 0; i < r.size(); ++i)
    out << (i ? ", " : "") << JsonString(r[i].key) << ": " << (r[i].raw ? r[i].value : JsonString(r[i].value));
  out << "}";
}

}  // namespace

void PrintCsv(std::ostream& out, const std::vector<Record>& records) {
  // No records print nothing at all, not even a header.
  if (records.empty()) return;
  // Keys are wrapped as text fields so they get the same quoting as values. Rows print each
  // record's fields in its own order, so they line up under the header only when every record has
  // the first one's keys in that order.
  for (std::size_t i = 0; i < records[0].size(); ++i) out << (i ? "," : "") << CsvCell(Text("", records[0][i].key));
  out << "\n";
  for (const auto& r : records) {
    for (std::size_t i = 0; i < r.size(); ++i) out << (i ? "," : "") << CsvCell(r[i]);
    out << "\n";
  }
}

void PrintJson(std::ostream& out, const std::vector<Record>& records, bool single) {
  // Only exactly one record prints as a bare object; zero records still print "[]" even when
  // `single` is set.
  if (single && records.size() == 1) {
    PrintObject(out, records[0]);
    out << "\n";
    return;
  }
  out << "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Each object after the first starts a new line, indented by one space.
    out << (i ? ",\n " : "");
    PrintObject(out, records[i]);
  }
  out << "]\n";
}

void PrintRecords(std::ostream& out, Format format, const std::vector<Record>& records, bool single) {
  if (format == Format::Csv) PrintCsv(out, records);
  else if (format == Format::Json) PrintJson(out, records, single);
}

}  // namespace kavrix::cli
