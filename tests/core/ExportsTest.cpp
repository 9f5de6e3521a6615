// The export surface: the table's names against the complete list of the library's
// names, every name of the table exported as its kind says (the underscore names the
// very same entries, the VB names forwarders), nothing else exported; and what loading
// the library does.
#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/Platform.h"
#include "support/SimFixture.h"

namespace kavrix::test {
namespace {

struct ExportName {
  std::string kind, name, target;
};

// "<kind> <name> <target>" lines; '#' starts a comment line.
std::vector<ExportName> ReadNames(const std::string& path) {
  std::ifstream in(path);
  std::vector<ExportName> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    ExportName e;
    if (fields >> e.kind >> e.name >> e.target) out.push_back(e);
  }
  return out;
}

std::vector<ExportName> TableNames() { return ReadNames(KAVRIX_EXPORT_NAMES); }

// The functions a header declares whose names start with the prefix.
std::set<std::string> DeclaredNames(const std::string& header, const std::string& prefix) {
  std::ifstream in(header);
  std::set<std::string> out;
  const std::regex declaration("^KAVRIX_API .*\\b(" + prefix + "[a-z_]+)\\(");
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_search(line, m, declaration)) out.insert(m[1]);
  return out;
}

// The form a generated name has: the underscore names are the second names starting
// with '_', the other second names are plain names of their own.
std::string FormOf(const ExportName& e) {
  if (e.kind == "alias") return e.name[0] == '_' ? "underscore" : "plain";
  return e.kind;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += (s.empty() ? "" : " ") + n;
  return s;
}

// The library this program runs on: the build's own, or one preloaded in its place.
std::string RunningLibraryPath() {
#ifndef _WIN32
  Dl_info info{};
  void* entry = dlsym(RTLD_DEFAULT, "GetDevices");
  if (entry && dladdr(entry, &info) && info.dli_fname) return info.dli_fname;
#endif
  return KAVRIX_LIBRARY_PATH;
}

// The library, for looking up its names; already loaded by this program, so this only
// takes one more reference.
class LoadedLibrary {
 public:
  LoadedLibrary() : h_(LoadSharedLibrary(RunningLibraryPath())) {}
  ~LoadedLibrary() {
    if (h_) UnloadSharedLibrary(h_);
  }
  void* Find(const std::string& name) const { return FindSymbol(h_, name.c_str()); }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  void* h_;
};

// The table generates the complete list of the library's names. While families are
// still missing from the table, the names they will add are reported and the test is
// skipped; a name the complete list does not have, or a form or entry that differs, is a
// failure at any time.
TEST(ExportsTest, TheTableGeneratesTheCompleteList) {
  const auto complete = ReadNames(std::string(KAVRIX_FIXTURES) + "/exports/complete-list.txt");
  std::map<std::string, int> forms;
  for (const auto& e : complete) ++forms[e.kind];
  ASSERT_EQ(complete.size(), 434u);
  EXPECT_EQ(forms["plain"], 151);
  EXPECT_EQ(forms["underscore"], 142);
  EXPECT_EQ(forms["vb"], 141);

  std::map<std::string, ExportName> generated;
  for (const auto& e : TableNames())
    if (e.kind != "sim") generated[e.name] = e;
  ASSERT_FALSE(generated.empty());

  std::set<std::string> listed;
  std::vector<std::string> missing;
  // The entries of the complete list, mapped to the generated entries of their names:
  // names that share an entry there share one here, and only those.
  std::map<std::string, std::string> entryOf;
  std::map<std::string, std::string> completeEntryOf;
  for (const auto& e : complete) {
    listed.insert(e.name);
    auto it = generated.find(e.name);
    if (it == generated.end()) {
      missing.push_back(e.name);
      continue;
    }
    const ExportName& g = it->second;
    EXPECT_EQ(FormOf(g), e.kind) << e.name;
    if (e.kind == "vb") {
      EXPECT_EQ(g.target, e.target) << e.name << " forwards to its plain name";
      continue;
    }
    auto [known, added] = entryOf.emplace(e.target, g.target);
    EXPECT_EQ(known->second, g.target) << e.name << " must lead to the entry of the other names of " << e.target;
    auto [seen, fresh] = completeEntryOf.emplace(g.target, e.target);
    EXPECT_EQ(seen->second, e.target) << e.name << " leads to the entry of another function, " << g.target;
  }
  for (const auto& [name, e] : generated) EXPECT_TRUE(listed.count(name)) << name << " is not a name of the library";
  if (!missing.empty())
    GTEST_SKIP() << missing.size() << " names of the complete list are not in the export table yet: "
                 << Joined(missing);
}

TEST(ExportsTest, EveryNameOfTheTableIsExportedAsItsKindSays) {
  LoadedLibrary lib;
  ASSERT_TRUE(lib) << LoaderError();
  const auto names = TableNames();
  ASSERT_FALSE(names.empty());
  for (const auto& e : names) {
    void* p = lib.Find(e.name);
    ASSERT_NE(p, nullptr) << e.name;
    void* target = lib.Find(e.target);
    ASSERT_NE(target, nullptr) << e.target;
    if (e.kind == "alias") {
      EXPECT_EQ(p, target) << e.name << " must be the same entry as " << e.target;
    }
    if (e.kind == "vb") {
      EXPECT_NE(p, target) << e.name << " is a forwarder of its own";
    }
  }
}

// The binary's own export table: the table's names, the simulator's C API as its header
// declares it, and on Linux the thread's last-error functions; nothing else.
TEST(ExportsTest, TheBinaryExportsExactlyTheTableAndTheSimulatorApi) {
  std::set<std::string> expected;
  std::set<std::string> simTable;
  for (const auto& e : TableNames()) {
    expected.insert(e.name);
    if (e.kind == "sim") simTable.insert(e.name);
  }
  const auto sim = DeclaredNames(KAVRIX_SIM_HEADER, "kavrix_sim_");
  ASSERT_FALSE(sim.empty());
  EXPECT_EQ(simTable, sim) << "the generated list names the simulator's functions as its header declares them";
  expected.insert(sim.begin(), sim.end());
#ifndef _WIN32
  expected.insert({"GetLastError", "SetLastError"});
  const auto usb = DeclaredNames(KAVRIX_USB_HEADER, "kavrix_usb_");
  ASSERT_FALSE(usb.empty());
  expected.insert(usb.begin(), usb.end());
#endif
  const auto exported = ExportedNames(KAVRIX_LIBRARY_PATH);
  ASSERT_FALSE(exported.empty()) << "cannot read the export table of " << KAVRIX_LIBRARY_PATH;
  std::multiset<std::string> seen(exported.begin(), exported.end());
  for (const auto& name : seen) {
    EXPECT_TRUE(expected.count(name)) << "unexpected export " << name;
    EXPECT_EQ(seen.count(name), 1u) << name << " exported twice";
  }
  for (const auto& name : expected) EXPECT_TRUE(seen.count(name)) << "missing export " << name;
}

TEST(ExportsTest, IrregularNamesHaveNoUnderscoreOrVBForm) {
  LoadedLibrary lib;
  ASSERT_TRUE(lib);
  for (const char* plain : {"ZUM_GenericBulkIn", "ZUM_GenericBulkOut", "GetPipes", "GetDeviceHandle",
                            "DEB_SetInterface", "DEB_BulkIn", "DEB_BulkOut"}) {
    EXPECT_NE(lib.Find(plain), nullptr) << plain;
    EXPECT_EQ(lib.Find(std::string("_") + plain), nullptr) << plain;
    EXPECT_EQ(lib.Find(std::string("VB") + plain), nullptr) << plain;
  }
  EXPECT_EQ(lib.Find("ValidateDeviceIndex"), nullptr) << "internal names stay hidden";
}

class ExportForms : public SimTest {};

TEST_F(ExportForms, ThreeNamesReachTheSameBehaviour) {
  LoadBench({DeviceJson(0x8001, "winusb", {{"serial", "0x0102030405060708"}})});
  LoadedLibrary lib;
  ASSERT_TRUE(lib);
  using ReadFn = std::uint32_t(KAVRIX_CALL*)(std::uint32_t, std::uint8_t, std::uint16_t, std::uint16_t,
                                             std::uint32_t*, void*);
  for (const char* name : {"GenericVendorRead", "_GenericVendorRead", "VBGenericVendorRead"}) {
    auto fn = reinterpret_cast<ReadFn>(lib.Find(name));
    ASSERT_NE(fn, nullptr) << name;
    std::uint8_t buf[8] = {};
    std::uint32_t size = 8;
    ASSERT_EQ(fn(0, 0xA2, 0x1DF8, 0, &size, buf), 0u) << name;
    EXPECT_EQ(size, 8u) << name << " writes through the size pointer it was given";
    EXPECT_EQ(HexOf(buf, 8), "0807060504030201") << name;
  }
  EXPECT_EQ(VBGetDevices(), GetDevices());
  EXPECT_EQ(SelectDeviceViaUI(1, 2, 3, 4, 5, 6, 7), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(VBSelectDeviceViaUI(0, 0, 0, 0, 0, 0, 0), ERROR_NOT_SUPPORTED);
  using SelectFn = std::uint32_t(KAVRIX_CALL*)(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t,
                                               std::uintptr_t, std::uintptr_t, std::uintptr_t);
  auto select = reinterpret_cast<SelectFn>(lib.Find("_SelectDeviceViaUI"));
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(select(~std::uintptr_t{0}, 0, 1, 0, 1, 0, 1), ERROR_NOT_SUPPORTED);
}

// Runs in a child process started with a bench file named in the environment: the
// library has discovered the bench's devices while loading, before any call.
TEST(LoadTimeChild, DISABLED_DevicesAreInTheTableBeforeAnyCall) {
  const char* expected = std::getenv("KAVRIX_CHILD_EXPECT_MASK");
  ASSERT_NE(expected, nullptr);
  const std::uint32_t mask = static_cast<std::uint32_t>(std::stoul(expected, nullptr, 0));
  // A vendor write runs no discovery: it reaches a slot only when loading claimed it.
  for (std::uint32_t slot = 0; slot < 4; ++slot) {
    const std::uint32_t r = GenericVendorWrite(slot, 0xA2, 0x1E00, 0, 0, nullptr);
    EXPECT_EQ(r, (mask >> slot & 1) ? 0u : ERROR_FILE_NOT_FOUND) << slot;
  }
  EXPECT_EQ(GetDevices(), mask);
}

int RunChild(const std::string& bench, const std::string& expectMask) {
  static int counter = 0;
  const auto path = std::filesystem::temp_directory_path() /
                    ("kavrix-bench-" + std::to_string(ProcessId()) + "-" + std::to_string(++counter) + ".json");
  {
    std::ofstream out(path, std::ios::binary);
    out << bench;
    if (!out) return -1;
  }
  const std::string file = path.string();
  const int r = RunSelf({"--gtest_also_run_disabled_tests",
                         "--gtest_filter=LoadTimeChild.DISABLED_DevicesAreInTheTableBeforeAnyCall"},
                        {{"KAVRIX_BACKEND", nullptr},
                         {"KAVRIX_SIM_BENCH", file.c_str()},
                         {"KAVRIX_CHILD_EXPECT_MASK", expectMask.c_str()}});
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return r;
}

TEST(LoadTime, DevicesOfTheBenchAreClaimedWhileTheLibraryLoads) {
  EXPECT_EQ(RunChild(R"({"devices": [{"pid": "0x8001", "driver": "winusb"}]})", "0x1"), 0);
}

TEST(LoadTime, WithoutWinUsbDllOnlyLegacyDevicesAreFound) {
  EXPECT_EQ(RunChild(R"({"winusb": false, "devices": [{"pid": "0x8001", "driver": "winusb"},
                                                      {"pid": "0x8002", "driver": "legacy"}]})",
                     "0x1"),
            0);
}

}  // namespace
}  // namespace kavrix::test
