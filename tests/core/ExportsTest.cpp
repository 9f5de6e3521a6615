// The export surface: every name of the table exists, the underscore names are the very
// same entries, the VB names are forwarders; and what loading the library does.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/SimFixture.h"

namespace kavrix::test {
namespace {

struct ExportName {
  std::string kind, name, target;
};

// The library this program runs on: the build's own, or one preloaded in its place.
void* LoadedLibrary() {
  Dl_info info{};
  void* entry = dlsym(RTLD_DEFAULT, "GetDevices");
  if (!entry || !dladdr(entry, &info) || !info.dli_fname) return nullptr;
  return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

std::vector<ExportName> ReadExportNames() {
  std::ifstream in(KAVRIX_EXPORT_NAMES);
  std::vector<ExportName> out;
  for (ExportName e; in >> e.kind >> e.name >> e.target;) out.push_back(e);
  return out;
}

TEST(ExportsTest, EveryNameOfTheTableIsExportedAsItsKindSays) {
  void* lib = LoadedLibrary();
  ASSERT_NE(lib, nullptr) << dlerror();
  const auto names = ReadExportNames();
  ASSERT_FALSE(names.empty());
  for (const auto& e : names) {
    void* p = dlsym(lib, e.name.c_str());
    ASSERT_NE(p, nullptr) << e.name;
    void* target = dlsym(lib, e.target.c_str());
    ASSERT_NE(target, nullptr) << e.target;
    if (e.kind == "alias") {
      EXPECT_EQ(p, target) << e.name << " must be the same entry as " << e.target;
    }
    if (e.kind == "vb") {
      EXPECT_NE(p, target) << e.name << " is a forwarder of its own";
    }
  }
  dlclose(lib);
}

TEST(ExportsTest, IrregularNamesHaveNoUnderscoreOrVBForm) {
  void* lib = LoadedLibrary();
  ASSERT_NE(lib, nullptr);
  for (const char* plain : {"ZUM_GenericBulkIn", "ZUM_GenericBulkOut", "GetPipes", "GetDeviceHandle",
                            "DEB_SetInterface", "DEB_BulkIn", "DEB_BulkOut"}) {
    EXPECT_NE(dlsym(lib, plain), nullptr) << plain;
    EXPECT_EQ(dlsym(lib, (std::string("_") + plain).c_str()), nullptr) << plain;
    EXPECT_EQ(dlsym(lib, (std::string("VB") + plain).c_str()), nullptr) << plain;
  }
  EXPECT_EQ(dlsym(lib, "ValidateDeviceIndex"), nullptr) << "internal names stay hidden";
  dlclose(lib);
}

class ExportForms : public SimTest {};

TEST_F(ExportForms, ThreeNamesReachTheSameBehaviour) {
  LoadBench({DeviceJson(0x8001, "winusb", {{"serial", "0x0102030405060708"}})});
  void* lib = LoadedLibrary();
  ASSERT_NE(lib, nullptr);
  using ReadFn = std::uint32_t (*)(std::uint32_t, std::uint8_t, std::uint16_t, std::uint16_t, std::uint32_t*, void*);
  for (const char* name : {"GenericVendorRead", "_GenericVendorRead", "VBGenericVendorRead"}) {
    auto fn = reinterpret_cast<ReadFn>(dlsym(lib, name));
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
  dlclose(lib);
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
  char path[] = "/tmp/kavrix-bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return -1;
  if (write(fd, bench.data(), bench.size()) != static_cast<ssize_t>(bench.size())) return -1;
  close(fd);
  pid_t pid = fork();
  if (pid == 0) {
    unsetenv("KAVRIX_BACKEND");
    setenv("KAVRIX_SIM_BENCH", path, 1);
    setenv("KAVRIX_CHILD_EXPECT_MASK", expectMask.c_str(), 1);
    execl("/proc/self/exe", "core_tests", "--gtest_also_run_disabled_tests",
          "--gtest_filter=LoadTimeChild.DISABLED_DevicesAreInTheTableBeforeAnyCall", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  unlink(path);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
