// kavrix firmware upload LISTFILE | --pid PID FILE.hex: loads the devices waiting for
// firmware. The list's lines are checked here first, so a line the library would skip
// without a word is named with the reason: a product ID as `list` prints it (0x0040) or
// as the library's lists write it (bare hexadecimal, 0040), then = and a HEX file.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "Cli.h"
#include "kavrix/kavrix.h"

namespace kavrix::cli {

namespace {

struct UploadArgs {
  std::string file;  // the list, or with --pid the HEX file
  std::string pid;
};

std::string Trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r");
  const auto b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The product ID of a list line: 0x/0b as everywhere in the tool, bare digits hexadecimal
// as in the library's lists. "" when it is one, else what is wrong.
std::string ReadPid(const std::string& text, std::uint64_t& pid) {
  const bool prefixed = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X' || text[1] == 'b' || text[1] == 'B');
  try {
    pid = ParseNumber(prefixed ? text : "0x" + text);
  } catch (const CLI::ValidationError&) {
    return "'" + text + "' is not a product ID (0x0040, or 0040 hexadecimal)";
  }
  if (pid > 0xFFFF) return "product ID " + text + " is above 0xFFFF";
  return "";
}

// Whether the file reads as Intel HEX: every line that is not blank starts with ':'.
std::string CheckHexFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path;
  std::size_t records = 0;
  for (std::string line; std::getline(in, line);) {
    line = Trim(line);
    if (line.empty()) continue;
    if (line[0] != ':') return path + " is not an Intel HEX file (a line without ':')";
    ++records;
  }
  return records ? "" : path + " holds no HEX records";
}

// The lines the library gets ("PID=path", PID in bare hexadecimal); each unusable line is
// reported. `origin` names where the lines came from.
std::string UsableLines(const std::string& text, const std::string& origin, std::size_t& bad) {
  std::istringstream in(text);
  std::string out;
  std::size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    const auto eq = line.find('=');
    std::string why;
    std::uint64_t pid = 0;
    if (eq == std::string::npos) why = "no '=' (PID=FILE.hex)";
    else if (why = ReadPid(Trim(line.substr(0, eq)), pid); why.empty()) {
      const std::string path = Trim(line.substr(eq + 1));
      why = path.empty() ? "no HEX file after '='" : CheckHexFile(path);
      if (why.empty()) out += HexText(pid, 4).substr(2) + "=" + path + "\n";
    }
    if (!why.empty()) {
      std::cerr << "kavrix: " << origin << " line " << number << ": " << why << "\n";
      ++bad;
    }
  }
  return out;
}

int Upload(const UploadArgs& a) {
  std::string text;
  std::string origin = a.file;
  if (!a.pid.empty()) {
    text = a.pid + "=" + a.file + "\n";
    origin = "--pid";
  } else {
    std::ifstream in(a.file, std::ios::binary);
    if (!in) {
      std::cerr << "kavrix: cannot read firmware list " << a.file << "\n";
      return kExitUsage;
    }
    std::stringstream whole;
    whole << in.rdbuf();
    text = whole.str();
  }
  std::size_t bad = 0;
  const std::string lines = UsableLines(text, origin, bad);
  if (lines.empty()) {
    std::cout << "0 devices loaded\n";
    std::cerr << "kavrix: no usable line" << (bad ? "" : " in " + origin) << ": nothing loaded\n";
    return kExitNothing;
  }
  const std::uint32_t count = KAVRIX_UploadD15LoFirmwaresByPID(lines.c_str());
  if (std::uint32_t e = GetLastError()) return Fail("KAVRIX_UploadD15LoFirmwaresByPID", e);
  std::cout << count << (count == 1 ? " device" : " devices") << " loaded\n";
  if (count == 0) std::cerr << "kavrix: no device waits for the firmware of these product IDs\n";
  return count ? kExitOk : kExitNothing;
}

}  // namespace

void AddFirmwareCommands(CLI::App& app, Registry& r) {
  auto* firmware = app.add_subcommand("firmware", "Load firmware into devices waiting for it");
  firmware->require_subcommand(1);
  auto* upload = firmware->add_subcommand(
      "upload", "Load each waiting device from the HEX file its product ID has in LISTFILE (lines PID=FILE.hex, "
                "PID as 0x0040 or 0040), or with --pid PID the HEX file FILE");
  auto a = std::make_shared<UploadArgs>();
  upload->add_option("LISTFILE", a->file, "Firmware list file, or the HEX file with --pid")->required();
  upload->add_option("--pid", a->pid, "Load this product ID's waiting devices from the HEX file given");
  // Devices waiting for firmware are not yet in the device list: the command runs without any.
  r.Add(upload, [a] { return Upload(*a); }, Registry::Needs::Nothing);
}

}  // namespace kavrix::cli
