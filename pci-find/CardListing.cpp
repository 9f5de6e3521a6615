/*
 * Builds what the window lists by asking the driver for the card count and then for each card's
 * details, and works out the shades of a row's gradient. ListCards fills a TCardListing with the
 * explanatory text, a heading row followed by one row per card, and a client height summed from
 * the rows. GradientColor is called once per pixel row by the painted row widget and depends only
 * on its arguments.
 */
#include "CardListing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "HexText.h"
#include "PELMOR.h"

namespace {

// The bullet lines end in CR LF and the whole text ends in one blank line, so the closing sentence
// that ListCards appends starts a new paragraph.
std::string Introduction() {
    const std::string bullet = "\xE2\x80\xA2 ";  // U+2022, the Windows-1252 bullet
    std::string text = "PELMORFind finds cards that use the PELMOR driver, and displays information about them.\r\n\r\n";
    for (const char* line :
         {"Each card's CardNum is unique, but only sticks around until the next reboot.",
          "Name is the \"friendly name\" for human use.",
          "Device ID is the software friendly equivalent of the name for program use.",
          "While card-relative addressing mode is preferred (see RelInPort in the Software Reference Manual), the base "
          "address can be used for absolute addressing of the card's registers.",
          "Only a few device types have an aux base address; it's used to access auxiliary registers."})
        text += bullet + line + "\r\n";
    return text + "\r\n";
}

std::string HexColumn(uint32_t value) { return HexText(value, 4) + "h"; }

// Nearest integer, ties to even (the default floating-point rounding mode).
int RoundEven(double value) { return int(std::nearbyint(value)); }

}  // namespace

TCardListing ListCards() {
    TCardListing listing;
    const uint32_t n = GetNumCards();
    // With no cards the function returns early: there is no heading row and no per-card query, and
    // ClientHeight keeps its default of kFindBelowRows.
    if (n == 0) {
        listing.Blurb = "No Cards Found. Check Device Manager and resolve any errors present.\r\n\r\n" + Introduction();
        return listing;
    }
    listing.Blurb = (n == 1 ? std::string("1 card found.\r\n\r\n") : std::to_string(n) + " cards found.\r\n\r\n") +
                    Introduction();
    TCardRow heading;
    heading.Height = kHeadingHeight;
    heading.Tinted = false;
    heading.Texts = {"CardNum", "Name", "Device ID", "Base Addr", "Aux Base"};
    listing.Rows.push_back(heading);

    bool auxSeen = false;
    for (uint32_t i = 0; i < n; ++i) {
        TCardRow& row = listing.Rows.emplace_back();
        row.Texts[0] = std::to_string(i);
        uint32_t deviceId = 0, base = 0, nameSize = 260;
        char name[260] = {};
        // A card whose query fails still gets a row, holding only its index and the error code in
        // the name column; its other columns stay empty and its aux base is never asked for.
        if (!QueryCardInfo(int32_t(i), &deviceId, &base, &nameSize, name)) {
            row.Texts[1] = "Error " + std::to_string(GetLastError());
            continue;
        }
        row.Texts[2] = HexColumn(deviceId);
        row.Texts[3] = HexColumn(base);
        // The name's length is the smaller of the reported size less one and the characters before
        // the first NUL in the buffer, so a size of 6 for "Card1" gives five characters and a size
        // of 0 gives an empty name.
        row.Texts[1].assign(name, std::min<size_t>(nameSize > 0 ? nameSize - 1 : 0, strnlen(name, sizeof name - 1)));
        uint32_t auxBase = 0;
        // Only a successful query with a nonzero address fills the Aux Base column; auxSeen then
        // picks the longer closing sentence that names QueryBARBase.
        if (QueryBARBase(int32_t(i), 3, &auxBase) && auxBase != 0) {
            row.Texts[4] = HexColumn(auxBase);
            auxSeen = true;
        }
    }
    // Every row adds its own height, so two cards give 18 + 32 + 32 + 216 = 298.
    int top = 0;
    for (const TCardRow& row : listing.Rows) top += row.Height;
    listing.ClientHeight = top + kFindBelowRows;
    listing.Blurb += auxSeen ? "Most of this information is from QueryCardInfo in our PELMOR.DLL, but the aux base is "
                               "from QueryBARBase with a BARIndex of 3."
                             : "The information shown is from QueryCardInfo in our PELMOR.DLL.";
    return listing;
}

TRgb GradientColor(TRgb face, bool tinted, int y, int h) {
    double channels[3] = {double(face.Red), double(face.Green), double(face.Blue)};
    if (tinted) {
        // Tinting darkens each channel to 90% and lifts blue by 25.5, so a grey face of 200
        // becomes 180, 180, 206 (205.5 rounds to even).
        channels[0] = RoundEven(channels[0] * 0.9);
        channels[1] = RoundEven(channels[1] * 0.9);
        channels[2] = RoundEven(channels[2] * 0.9 + 25.5);
    }
    // The stored values are single precision; each is computed from the
    // previous ones and then rounded to single.
    const float step = h > 1 ? float(1.0 / double(h - 1)) : 0.0f;  // a 1-pixel row has no slope
    // t runs from 0.5 at the top pixel row to -0.5 at the bottom; above the middle e is positive,
    // so the colour is scaled down by k and lifted toward white by add, while below it is only
    // scaled down. With h = 3 the middle row has t = 0 and keeps the face colour unchanged.
    const float t = float(0.5 - double(y) * double(step));
    const float e = float(double(t) / 3.0);
    const float k = float(1.0 - std::fabs(double(e)));
    const float add = e > 0 ? float(255.0 * double(e)) : 0.0f;
    int out[3];
    // Clamping keeps each result within 0 to 255 before the narrowing to uint8_t.
    for (int i = 0; i < 3; ++i) out[i] = std::clamp(RoundEven(channels[i] * double(k) + double(add)), 0, 255);
    return {uint8_t(out[0]), uint8_t(out[1]), uint8_t(out[2])};
}
