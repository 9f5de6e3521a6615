// kavrix list: the occupied slots.
#include <iostream>

#include "Cli.h"
#include "kavrix/kavrix.h"
#include "UsbStatus.h"

namespace kavrix::cli {

void AddListCommands(CLI::App& app, Registry& r) {
  auto* sub = app.add_subcommand("list", "List the devices: index, product ID, name, digital ports, counters");
  r.Add(sub, [] {
    const std::uint32_t mask = GetDevices();
    // Why the real-device backend finds nothing (Linux: no vendor ID configured...).
    if (const char* note = UsbStatusNote(); *note) std::cout << note << "\n";
    if (mask == 0) {
      std::cout << "no devices\n";
      return kExitNothing;
    }
    for (std::uint32_t i = 0; i < MAX_DEVICES; ++i) {
      if (!(mask & (1u << i))) continue;
      std::uint32_t pid = 0, dio = 0, counters = 0, nameSize = 255;
      char name[256] = {};
      if (std::uint32_t e = QueryDeviceInfo(i, &pid, &nameSize, name, &dio, &counters))
        return Fail("QueryDeviceInfo(" + std::to_string(i) + ")", e);
      std::cout << i << "  " << HexText(pid, 4) << "  " << (nameSize ? name : "(no name)") << "  digital ports: " << dio
                << "  counters: " << counters << (OnSimulator() ? "  (simulated)" : "") << "\n";
    }
    return 0;
  });
}

}  // namespace kavrix::cli
