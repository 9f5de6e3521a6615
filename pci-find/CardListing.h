// What PELMORFind's window shows: the explanatory text, one row per card under
// a heading row, and the window's client size. Texts are UTF-8 with CR LF line
// ends; both windows (Qt, Win32) show the same listing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

constexpr int kFindClientWidth = 416;
constexpr int kFindBelowRows = 216;  // text pane and button strip keep this height
constexpr int kFindAdminPanelHeight = 41;
constexpr int kHeadingHeight = 18;
constexpr int kCardRowHeight = 32;
constexpr int kRowDesignWidth = 280;
constexpr int kRowLabelHeight = 16;

// The five columns: x and width in a row of the window's design width. The
// name column widens with the window; the last three follow the right edge.
struct TRowColumn {
    int X, Width;
};
constexpr std::array<TRowColumn, 5> kRowColumns{{{8, 48}, {64, 128}, {200, 64}, {272, 64}, {344, 64}}};

struct TCardRow {
    std::array<std::string, 5> Texts;  // CardNum, Name, Device ID, Base Addr, Aux Base
    bool Tinted = true;
    int Height = kCardRowHeight;
    int LabelTop() const { return (Height - kRowLabelHeight) / 2; }
};

struct TCardListing {
    std::string Blurb;
    std::vector<TCardRow> Rows;  // empty without cards, else the heading first
    int ClientHeight = kFindBelowRows;
};

// Asks the driver for every card.
TCardListing ListCards();

struct TRgb {
    uint8_t Red, Green, Blue;
};
// Colour of pixel row y of a row h pixels high whose face colour is face.
TRgb GradientColor(TRgb face, bool tinted, int y, int h);
