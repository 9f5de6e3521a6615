// kavrix ctr and kavrix wdg: 8254 counters and the device watchdog.
#include <iostream>
#include <optional>

#include "Cli.h"
#include "Format.h"
#include "DigitalText.h"
#include "kavrix/kavrix.h"

namespace kavrix::cli {

namespace {
// One instance serves all ctr subcommands. withMode stays empty unless load gets --mode, and that
// choice selects between the plain load and the mode-and-load call.
struct CtrArgs {
  std::string device;
  std::uint32_t block = 0, counter = 0, mode = 0;
  std::string value;
  std::optional<std::uint32_t> withMode;
  bool status = false;
  double hz = 0;
};

// length defaults to 2 bytes, the size of the status read when --length is not given.
struct WdgArgs {
  std::string device;
  double timeout = 0;
  std::string config;
  std::uint32_t length = 2;
};

// The count goes out as 16 bits, so 65535 passes and 70000 is refused before the device is
// reached.
std::uint16_t Count(const std::string& text) {
  const auto v = ParseNumber(text, "VALUE");
  if (v > 0xFFFF) throw CLI::ValidationError("VALUE", "a count is 0 to 65535: " + text);
  return static_cast<std::uint16_t>(v);
}

void AddCounterArgs(CLI::App* sub, CtrArgs& a) {
  sub->add_option("DEV", a.device, "Device index, first or only")->required();
  // BLOCK, COUNTER and the device are parsed identically by mode, load and read, so the three
  // share this helper; freq adds its own DEV and BLOCK because it has no COUNTER.
  sub->add_option("BLOCK", a.block, "Block index (0: COUNTER counts over all blocks)")->required();
  sub->add_option("COUNTER", a.counter, "Counter index")->required();
}
}  // namespace

void AddCounterCommands(CLI::App& app, Registry& r) {
  auto a = std::make_shared<CtrArgs>();
  auto* ctr = app.add_subcommand("ctr", "8254 counters: mode, load, read, frequency output");
  ctr->require_subcommand(1);

  auto* mode = ctr->add_subcommand("mode", "Write a counter's control word");
  AddCounterArgs(mode, *a);
  mode->add_option("MODE", a->mode, "Mode 0 to 5")->required()->check(Within(0, 5, "a counter mode"));
  r.Add(mode, [a] {
    if (std::uint32_t e = CTR_8254Mode(ParseDeviceIndex(a->device), a->block, a->counter, a->mode))
      return Fail("CTR_8254Mode", e);
    std::cout << "mode " << a->mode << "\n";
    return 0;
  });

  auto* load = ctr->add_subcommand("load", "Load a count (with --mode, program the mode too)");
  AddCounterArgs(load, *a);
  load->add_option("VALUE", a->value, "Count, 0 to 65535")->required();
  load->add_option("--mode", a->withMode, "Mode 0 to 5")->check(Within(0, 5, "a counter mode"));
  r.Add(load, [a] {
    const std::uint32_t dev = ParseDeviceIndex(a->device);
    // Count throws on a value out of range before any library call, so no mode is programmed for a
    // load that would be refused.
    const std::uint16_t count = Count(a->value);
    if (a->withMode) {
      if (std::uint32_t e = CTR_8254ModeLoad(dev, a->block, a->counter, *a->withMode, count))
        return Fail("CTR_8254ModeLoad", e);
    } else if (std::uint32_t e = CTR_8254Load(dev, a->block, a->counter, count)) {
      return Fail("CTR_8254Load", e);
    }
    std::cout << "loaded " << count << "\n";
    return 0;
  });

  auto* read = ctr->add_subcommand("read", "Read a counter (with --status, its 8254 status byte too)");
  AddCounterArgs(read, *a);
  read->add_flag("--status", a->status, "Also read the status byte");
  auto format = std::make_shared<Format>(Format::Text);
  AddFormatOption(read, format);
  r.Add(read, [a, format] {
    const std::uint32_t dev = ParseDeviceIndex(a->device);
    std::uint16_t value = 0;
    std::uint8_t status = 0;
    // The status call returns the count as well, so a single call serves both fields, and value is
    // filled on either path.
    if (a->status) {
      if (std::uint32_t e = CTR_8254ReadStatus(dev, a->block, a->counter, &value, &status))
        return Fail("CTR_8254ReadStatus", e);
    } else if (std::uint32_t e = CTR_8254Read(dev, a->block, a->counter, &value)) {
      return Fail("CTR_8254Read", e);
    }
    if (*format != Format::Text) {
      Record record = {Number("block", a->block), Number("counter", a->counter), Number("value", value)};
      // The status field is added only with --status, so csv and json records have three or four
      // fields depending on the flag.
      if (a->status) record.push_back(Text("status", HexText(status, 2)));
      PrintRecords(std::cout, *format, {record}, true);
    } else if (a->status) {
      std::cout << "value " << value << "  status " << HexText(status, 2) << " (" << FormatBytes(&status, 1, true)
                << ")\n";
    } else {
      std::cout << "value " << value << "\n";
    }
    return 0;
  });

  auto* freq = ctr->add_subcommand("freq", "Start a frequency output on counters 1 and 2 of a block (0 Hz stops it)");
  freq->add_option("DEV", a->device, "Device index, first or only")->required();
  freq->add_option("BLOCK", a->block, "Block index")->required();
  freq->add_option("HZ", a->hz, "Wanted frequency in Hz (0 stops it)")->required()->check(NotNegative("a frequency"));
  r.Add(freq, [a] {
    // hz is a copy passed by pointer, and the number printed is whatever the call leaves in it.
    // The stopped/programmed choice tests the requested a->hz, so a request of 0 prints "stopped".
    double hz = a->hz;
    if (std::uint32_t e = CTR_StartOutputFreq(ParseDeviceIndex(a->device), a->block, &hz))
      return Fail("CTR_StartOutputFreq", e);
    if (a->hz <= 0) std::cout << "stopped\n";
    else std::cout << "programmed " << PlainNumber(hz) << " Hz\n";
    return 0;
  });
}

void AddWatchdogCommands(CLI::App& app, Registry& r) {
  auto a = std::make_shared<WdgArgs>();
  auto* wdg = app.add_subcommand("wdg", "Device watchdog: configure, read status, pet");
  wdg->require_subcommand(1);

  auto* config = wdg->add_subcommand("config", "Set the timeout and the configuration block (hex bytes)");
  config->add_option("DEV", a->device, "Device index, first or only")->required();
  config->add_option("TIMEOUT", a->timeout, "Timeout in the device's units")->required();
  config->add_option("CONFIG", a->config, "Configuration block, hex bytes");
  r.Add(config, [a] {
    std::vector<std::uint8_t> block;
    // With no CONFIG the block is empty, and the call gets a size of 0 with the data of an empty
    // vector.
    if (!a->config.empty()) block = ParseHexBytes(a->config);
    std::uint32_t n = static_cast<std::uint32_t>(block.size());
    double t = a->timeout;
    if (std::uint32_t e = WDG_SetConfig(ParseDeviceIndex(a->device), &t, block.data(), &n))
      return Fail("WDG_SetConfig", e);
    std::cout << "configured\n";
    return 0;
  });

  auto* status = wdg->add_subcommand("status", "Read the status block (this pets the watchdog too)");
  status->add_option("DEV", a->device, "Device index, first or only")->required();
  status->add_option("--length", a->length, "Bytes to ask for (at most 1024)")->capture_default_str();
  r.Add(status, [a] {
    // The buffer holds --length bytes and n goes in as that size. Only the first n bytes, as n
    // stands after WDG_GetStatus, are printed.
    std::vector<std::uint8_t> block(a->length);
    std::uint32_t n = a->length;
    if (std::uint32_t e = WDG_GetStatus(ParseDeviceIndex(a->device), block.data(), &n))
      return Fail("WDG_GetStatus", e);
    std::cout << "status: " << FormatBytes(block.data(), n, false) << "\n";
    return 0;
  });

  auto* pet = wdg->add_subcommand("pet", "Pet the watchdog");
  pet->add_option("DEV", a->device, "Device index, first or only")->required();
  r.Add(pet, [a] {
    if (std::uint32_t e = WDG_Pet(ParseDeviceIndex(a->device), 0)) return Fail("WDG_Pet", e);
    std::cout << "petted\n";
    return 0;
  });
}

}  // namespace kavrix::cli
