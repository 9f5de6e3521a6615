// --format text|csv|json: the same records for people and for programs. A command builds
// its results as records of named fields; text keeps each command's own layout, csv is a
// header and one row per record, json an array of objects (or one object).
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kavrix::cli {

enum class Format { Text, Csv, Json };

// Adds --format to `sub`; the choice lands in `format`.
void AddFormatOption(CLI::App* sub, const std::shared_ptr<Format>& format);

struct Field {
  std::string key;
  std::string value;  // as printed in csv; json quotes it unless `raw`
  bool raw = false;   // a number, true, false or null
};
using Record = std::vector<Field>;

Field Text(const std::string& key, const std::string& value);
Field Number(const std::string& key, std::uint64_t value);
Field Decimal(const std::string& key, double value, int places = 6);
Field Flag(const std::string& key, bool value);
Field Null(const std::string& key);

// csv: the first record's keys as the header, then every record's values.
void PrintCsv(std::ostream& out, const std::vector<Record>& records);
// json: an array of the records as objects, or the one record when `single`.
void PrintJson(std::ostream& out, const std::vector<Record>& records, bool single);
// csv or json of `records` (text is the command's own).
void PrintRecords(std::ostream& out, Format format, const std::vector<Record>& records, bool single);

}  // namespace kavrix::cli
