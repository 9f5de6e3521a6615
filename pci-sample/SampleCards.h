// The sample's cards and register access, as both windows (Qt, Win32) use them:
// the card list built at start, the texts the window shows for a card, and the
// register reads and writes by offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CardData.h"

extern const char* const kNoCardsText;
extern const char* const kNoKernelDriverText;

struct TSampleCards {
    std::vector<TCardData> Cards;
    std::vector<std::string> Items;  // the card list's texts, one per card
    // No cards and InPortB answered "no kernel driver": the warning comes first.
    bool KernelDriverMissing = false;
};

// Asks the driver for every card and sets up its record (watchdog cards get
// WDGInit); a card whose information cannot be read stays zeroed.
TSampleCards ListSampleCards();

// Appends a message to the card's log, which ends every message with an empty line.
void AppendCardLog(TCardData& card, const std::string& message);

// "n IRQ(s) detected", or empty before the first interrupt.
std::string IRQCountText(const TCardData& card);
// Each change-of-state group as two spaces and three hex bytes.
std::string COSText(const TCardData& card);

// Which register widths the offset text allows (8, 16, 32 bits).
struct TRegisterWidths {
    bool Bits8 = false, Bits16 = false, Bits32 = false;
};
TRegisterWidths RegisterWidthsFor(std::string_view offsetText);

// The value read, as the data edit shows it.
std::string ReadRegister(int card, uint32_t offset, int width);
// Writes the data text cut to the width; returns the data edit's new text, or
// nothing when the text is not a number (nothing is written then).
std::optional<std::string> WriteRegister(int card, uint32_t offset, std::string_view dataText, int width);
// The error box's text for data that is not a number.
std::string InvalidIntegerText(std::string_view dataText);

// Ends every card's pending request, so that waiting threads return.
void AbortAllRequests();

// Windows' line ends for a text pane that shows LF only.
std::string WithoutCR(const std::string& text);
