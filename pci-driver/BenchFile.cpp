// Reading the card file of the stand-in library.
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "SimCard.h"

namespace pelmor_sim {

// Three cards, one of each kind the sample program knows: change-of-state,
// watchdog and generic (the last with a BAR 3 region).
const char* const DefaultBenchJson = R"({
  "kernel_driver": true,
  "cards": [
    { "name": "DIO-24 COS", "device_id": "0x0E50", "base": "0x300",
      "cos": ["01FF3C"], "registers": { "0": "55AA0F00" } },
    { "name": "WDG-2 watchdog", "device_id": "0x22C0", "base": "0x2C0",
      "watchdog": { "temperature": 31.5, "status": "0x41" } },
    { "name": "IDIO-16 isolated", "device_id": "0x0DC8", "base": "0xE000", "bar3": "0xE400",
      "registers": { "0": "12345678" } }
  ]
})";

namespace {

using nlohmann::json;

// Throws when the value is not an object or holds a key outside known, naming the key and the
// place, so a misspelt key fails the load.
void CheckKeys(const json& object, const std::set<std::string>& known, const std::string& where) {
    if (!object.is_object()) throw std::runtime_error(where + " must be an object");
    for (const auto& item : object.items())
        if (!known.count(item.key())) throw std::runtime_error("unknown key \"" + item.key() + "\" in " + where);
}

// Numbers may be JSON numbers or texts such as "0x2C0".
uint32_t Number(const json& value, const std::string& what) {
    // JSON negatives and fractions are not unsigned numbers and fall through to the error below.
    if (value.is_number_unsigned()) return value.get<uint32_t>();
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        try {
            // A 0x or 0X prefix with a digit after it selects base 16; "0x" alone stays decimal
            // and fails, since stoull reads only its "0".
            const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
            const std::string digits = hex ? text.substr(2) : text;
            size_t used = 0;
            const unsigned long long n = std::stoull(digits, &used, hex ? 16 : 10);
            // The whole text must be read, with no sign, which stoull would accept and wrap round,
            // and within 32 bits; "0x2C0" gives 704.
            if (used == digits.size() && digits[0] != '-' && digits[0] != '+' && n <= 0xFFFFFFFFull)
                return uint32_t(n);
        } catch (const std::exception&) {
        }
    }
    throw std::runtime_error(what + " is not an unsigned 32-bit number");
}

// Two hex digits per byte, in text order: "55AA0F00" gives 55, AA, 0F, 00, and an empty text gives
// no bytes.
std::vector<uint8_t> HexBytes(const json& value, const std::string& what) {
    if (!value.is_string()) throw std::runtime_error(what + " must be a text of hex bytes");
    const std::string text = value.get<std::string>();
    if (text.size() % 2) throw std::runtime_error(what + " has an odd number of hex digits");
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        const std::string pair = text.substr(i, 2);
        // Checking the pair first keeps stoul from accepting a sign or leading space.
        if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            throw std::runtime_error(what + " is not hexadecimal");
        bytes.push_back(uint8_t(std::stoul(pair, nullptr, 16)));
    }
    return bytes;
}

// Keys left out keep WatchdogModel's defaults.
WatchdogModel ParseWatchdog(const json& j, const std::string& where) {
    CheckKeys(j, {"fire_after_start_ms", "temperature", "status"}, where);
    WatchdogModel wd;
    if (j.contains("fire_after_start_ms")) wd.fireAfterStartMs = j["fire_after_start_ms"].get<double>();
    if (j.contains("temperature")) wd.temperature = j["temperature"].get<double>();
    if (j.contains("status")) wd.status = uint8_t(Number(j["status"], where + ".status"));
    return wd;
}

// The card's position in the array names it in every error, as "card 2.base", and is its name when
// none is given, as "Card 2".
std::shared_ptr<SimCard> ParseCard(const json& j, size_t index) {
    const std::string where = "card " + std::to_string(index);
    CheckKeys(j, {"name", "device_id", "base", "bar3", "info_error", "registers", "irq_rate_hz", "cos", "watchdog"},
              where);
    auto card = std::make_shared<SimCard>();
    card->name = j.value("name", std::string("Card ") + std::to_string(index));
    if (j.contains("device_id")) card->deviceId = Number(j["device_id"], where + ".device_id");
    if (j.contains("base")) card->base = Number(j["base"], where + ".base");
    if (j.contains("bar3")) card->bar3 = Number(j["bar3"], where + ".bar3");
    if (j.contains("info_error")) card->infoError = Number(j["info_error"], where + ".info_error");
    if (j.contains("irq_rate_hz")) card->irqRateHz = j["irq_rate_hz"].get<double>();
    // Each group must be exactly three bytes; the groups are joined end to end in file order, so
    // two groups give six bytes.
    if (j.contains("cos"))
        for (const auto& group : j["cos"]) {
            auto bytes = HexBytes(group, where + ".cos");
            if (bytes.size() != 3) throw std::runtime_error(where + ".cos groups are 3 bytes each");
            card->cos.insert(card->cos.end(), bytes.begin(), bytes.end());
        }
    if (j.contains("registers")) {
        std::map<uint32_t, uint8_t> registers;
        for (const auto& item : j["registers"].items()) {
            // Each key is an offset, decimal or 0x-prefixed, whose bytes fill consecutive offsets:
            // "0": "55AA0F00" sets offsets 0 to 3, and a later key overwrites bytes an earlier one
            // set.
            const uint32_t offset = Number(json(item.key()), where + ".registers offset");
            const auto bytes = HexBytes(item.value(), where + ".registers");
            for (size_t i = 0; i < bytes.size(); ++i) registers[offset + uint32_t(i)] = bytes[i];
        }
        card->SetRegisters(registers);
    }
    if (j.contains("watchdog")) card->watchdog = ParseWatchdog(j["watchdog"], where + ".watchdog");
    return card;
}

}  // namespace

// Key and value errors inside a card pass through as runtime_error; type errors nlohmann throws
// while reading values are rewrapped with a card-file prefix.
Bench ParseBench(const std::string& text) {
    json j;
    try {
        // Comments are allowed in the file; a syntax error becomes a runtime_error carrying the
        // parser's message.
        j = json::parse(text, nullptr, true, /*ignore_comments=*/true);
    } catch (const json::exception& e) {
        throw std::runtime_error(std::string("card file is not valid JSON: ") + e.what());
    }
    CheckKeys(j, {"kernel_driver", "reboot_ok", "cards"}, "the card file");
    Bench bench;
    try {
        // kernel_driver and reboot_ok default to true when absent, and a file without cards gives
        // an empty bench.
        bench.kernelDriver = j.value("kernel_driver", true);
        bench.rebootOk = j.value("reboot_ok", true);
        if (j.contains("cards")) {
            if (!j["cards"].is_array()) throw std::runtime_error("\"cards\" must be an array");
            for (size_t i = 0; i < j["cards"].size(); ++i) bench.cards.push_back(ParseCard(j["cards"][i], i));
        }
    } catch (const json::exception& e) {
        throw std::runtime_error(std::string("card file: ") + e.what());
    }
    return bench;
}

}  // namespace pelmor_sim
