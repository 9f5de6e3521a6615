// The tool runs on simulated devices only when asked, says so in its listings, and reports
// a bench it cannot load instead of running on an empty one.
#include "ToolSupport.h"

namespace kavrix::test {
namespace {

using SimulatorChoiceTest = ToolConventionTest;

TEST_F(SimulatorChoiceTest, SimulatedDevicesOnlyWhenAsked) {
  const std::string good = Write("good.json", R"({"devices": [{"pid": "0x8001", "name": "Rig"}]})");
  const std::string typo = Write("typo.json", R"({"devices": [{"pid": "0x8001", "colour": "red"}]})");
  const std::string missing = (dir_ / "missing.json").string();
  struct Case {
    std::string environment, args;
    int exit;
    std::string says;      // in the output
    std::string saysNot;   // nowhere in the output ("" for nothing to check)
  } cases[] = {
      {"", "list", 3, "--sim", "(simulated)"},
      {"", "dio write 0 1 --bit 3", 3, "no devices found", "written"},
      {"", "info 0", 3, "--bench FILE", "product ID"},
      {"", "--sim list", 0, "(simulated)", ""},
      {"", "--sim dio write 0 1 --bit 3", 0, "written", ""},
      {"", "--sim info 0", 0, "simulated:      yes", ""},
      {"", "--bench " + good + " list", 0, "Rig", ""},
      {"", "--bench " + missing + " list", 2, "cannot read the bench file", ""},
      {"", "--bench " + typo + " list", 2, "colour", ""},
      {"", "--sim --bench " + good + " list", 2, "excludes", ""},
      {"KAVRIX_BACKEND=sim", "list", 0, "(simulated)", ""},
      {"KAVRIX_SIM_BENCH=" + good, "list", 0, "Rig  digital", ""},
      {"KAVRIX_SIM_BENCH=" + typo, "list", 2, "KAVRIX_SIM_BENCH", "no devices"},
      {"KAVRIX_SIM_BENCH=" + typo, "list", 2, "colour", ""},
      {"KAVRIX_SIM_BENCH=" + missing, "dio read 0", 2, "cannot read the bench file", "port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment + " kavrix " + c.args);
    std::string out;
    EXPECT_EQ(Run(c.environment, c.args, out), c.exit) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    if (!c.saysNot.empty()) {
      EXPECT_EQ(out.find(c.saysNot), std::string::npos) << out;
    }
  }
}

TEST_F(SimulatorChoiceTest, FirmwareUploadRunsWithoutListedDevices) {
  // Devices waiting for firmware are not listed yet: the command must not stop for "no devices".
  const std::string list = Write("fw.txt", "; nothing to load\n");
  std::string out;
  EXPECT_EQ(Run("", "firmware upload " + list, out), 3) << "nothing was loaded\n" << out;
  EXPECT_NE(out.find("0 devices loaded"), std::string::npos) << out;
  EXPECT_EQ(out.find("no devices found"), std::string::npos) << out;
}

}  // namespace
}  // namespace kavrix::test
