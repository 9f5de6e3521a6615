/*
 * Builds the card records from the driver at start and provides the toolkit-free texts and
 * register operations both windows use. ListSampleCards asks the driver for the card count, then
 * for each card its device ID, base address and name. The device ID sets the COS group count, the
 * watchdog flag and the starting log text, and watchdog cards are initialised there. The windows
 * keep the returned records and show them through the text helpers. The register helpers parse hex
 * text, check alignment and mask values to the width.
 */
#include "SampleCards.h"

#include <algorithm>
#include <cstring>

#include "HexText.h"
#include "PELMOR.h"

const char* const kNoCardsText =
    "No cards found. The cards may not be installed, or they may be installed using a driver other than PELMOR.sys.";
const char* const kNoKernelDriverText =
    "VEXLONT.SYS not detected. Please copy VEXLONT.SYS into [NT]/system32/drivers and re-run this sample.";

namespace {

constexpr uint16_t kNoKernelDriver = 0xAA55;
constexpr uint32_t kSpeakerPort = 0x61;  // any port answers 0xAA55 without the kernel driver

// Unlisted device IDs get 0 and are treated as generic or watchdog cards.
int COSCountOf(uint32_t deviceId) {
    switch (deviceId) {
    case 0x0E50: case 0x0E53: case 0x0E54: case 0x0E56: case 0x0E57: case 0x2E50: case 0xF051: return 1;
    case 0x0E60: case 0x0E61: case 0x7007: case 0xF044: return 2;
    case 0x0E6A: return 3;
    case 0x0E71: return 4;
    case 0x0E79: return 5;
    default: return 0;
    }
}

// Only these four IDs get the watchdog group and WDGInit.
bool IsWatchdogID(uint32_t deviceId) {
    return deviceId == 0x22C0 || deviceId == 0x25C0 || deviceId == 0x2FC0 || deviceId == 0x2FC1;
}

const char* const kCOSCardText =
    "PELMOR provides generic IRQ-handling functions for all cards and special IRQ-handling functions for COS cards "
    "like this one.\r\n\r\nClick \"Detect Generic IRQs\" to handle IRQs generically for the card selected above, or "
    "\"Detect COS IRQs\" to handle IRQs for the card selected above by updating COS data.\r\n\r\n";
const char* const kWatchdogCardText =
    "PELMOR provides generic IRQ-handling functions for all cards and special functions for watchdog cards like this "
    "one.\r\n\r\nClick \"Detect Generic IRQs\" to handle IRQs generically for the card selected above, or \"Handle "
    "Watchdog IRQ\" to handle the next IRQ for the card selected above with the selected action.\r\n\r\n"
    "You can also click \"Test Watchdog Timing\" to set the watchdog timer, pet it a few times, then let it time "
    "out, \"Read Temp\" to read the temperature(if installed), \"Read Status\" to read the card's status byte, or "
    "\"Reboot\" to quickly reboot your computer.\r\n\r\n";
const char* const kGenericCardText =
    "PELMOR provides generic IRQ-handling functions for all cards.\r\n\r\nClick \"Detect Generic IRQs\" to handle "
    "IRQs for the card selected above.\r\n\r\n";

}  // namespace

TSampleCards ListSampleCards() {
    TSampleCards list;
    const uint32_t count = GetNumCards();
    if (count == 0) {
        // Reached only with zero cards: the probe decides whether the warning appears before the
        // no-cards text.
        list.KernelDriverMissing = uint16_t(InPortB(kSpeakerPort)) == kNoKernelDriver;
        return list;
    }
    // Records start zeroed, so a card whose query fails keeps no COS groups, no watchdog flag and
    // an empty log.
    list.Cards.assign(count, TCardData{});
    for (uint32_t i = 0; i < count; ++i) {
        TCardData& card = list.Cards[i];
        char name[256] = {};
        uint32_t nameSize = sizeof name;
        uint32_t deviceId = 0, base = 0;
        const bool ok = QueryCardInfo(int32_t(i), &deviceId, &base, &nameSize, name) != 0;
        // The returned size counts the terminating zero; a failed call may
        // leave it at the buffer size, so never read past the first zero.
        const size_t nameLength =
            std::min<size_t>(nameSize > 0 ? nameSize - 1 : 0, strnlen(name, sizeof name - 1));
        // The item is the name followed by the base address in brackets. With nameSize 6, the name
        // keeps 5 characters unless a zero comes earlier.
        const std::string item = std::string(name, nameLength) + "[" + HexText(base, 3) + "]";
        if (!ok) {
            // Base is whatever the call left; the record stays zeroed.
            list.Items.push_back("Error getting data: " + item);
            continue;
        }
        list.Items.push_back(item);
        card.BaseAddr = base;
        card.COSCount = COSCountOf(deviceId);
        card.IsWatchdog = IsWatchdogID(deviceId);
        // WDGInit runs once per watchdog card, before the window shows anything.
        if (card.IsWatchdog) WDGInit(int32_t(i));
        // One zeroed group per COS input, so COSText prints as many groups as the card has.
        card.COSData.assign(size_t(card.COSCount), TCOSData{});
        // A card with COS groups gets the COS text even if it is also marked as a watchdog.
        card.Log = card.COSCount > 0 ? kCOSCardText : card.IsWatchdog ? kWatchdogCardText : kGenericCardText;
    }
    return list;
}

void AppendCardLog(TCardData& card, const std::string& message) { card.Log += message + "\r\n\r\n"; }

// The label stays blank until the first interrupt.
std::string IRQCountText(const TCardData& card) {
    return card.IRQCount ? std::to_string(card.IRQCount) + " IRQ(s) detected" : std::string();
}

std::string COSText(const TCardData& card) {
    std::string groups;
    for (const TCOSData& group : card.COSData)
        groups += "  " + HexText(group.Bytes[0], 2) + " " + HexText(group.Bytes[1], 2) + " " +
                  HexText(group.Bytes[2], 2);
    return groups;
}

TRegisterWidths RegisterWidthsFor(std::string_view offsetText) {
    const std::optional<uint32_t> offset = ParseHex(offsetText);
    if (!offset) return {};
    // Any hex offset allows 8 bits; even offsets add 16, and multiples of 4 add 32. For example,
    // 0x0A allows 8 and 16.
    return {true, *offset % 2 == 0, *offset % 4 == 0};
}

std::string ReadRegister(int card, uint32_t offset, int width) {
    switch (width) {
    case 8: return HexText(RelInPortB(card, offset), 2);
    case 16: return HexText(RelInPort(card, offset), 4);
    // Any width other than 8 or 16 reads 32 bits.
    default: return HexText(RelInPortL(card, offset), 8);
    }
}

std::optional<std::string> WriteRegister(int card, uint32_t offset, std::string_view dataText, int width) {
    const std::optional<uint32_t> data = ParseHex(dataText);
    if (!data) return std::nullopt;
    // Masking before the write lets the edit then show what was written: 0x1234 at 8 bits writes
    // and shows 34.
    const uint32_t value = width == 8 ? (*data & 0xFF) : width == 16 ? (*data & 0xFFFF) : *data;
    switch (width) {
    case 8: RelOutPortB(card, offset, value); break;
    case 16: RelOutPort(card, offset, value); break;
    default: RelOutPortL(card, offset, value); break;
    }
    // width / 4 is the digit count: 2, 4 or 8.
    return HexText(value, width / 4);
}

std::string InvalidIntegerText(std::string_view dataText) {
    return "'" + std::string(dataText) + "' is not a valid integer value";
}

// Asks the driver for the count instead of using a window's records.
void AbortAllRequests() {
    const uint32_t count = GetNumCards();
    for (uint32_t i = 0; i < count; ++i) AbortRequest(int32_t(i));
}

// Each "\r\n\r\n" after a message becomes one empty line.
std::string WithoutCR(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (c != '\r') out += c;
    return out;
}
