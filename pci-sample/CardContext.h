// TCardContext: what the interrupt and watchdog logic needs from the view that
// lists the cards. The logic acts on the card the user has selected, changes
// that card's record, and writes to its log; the view decides how all of that
// is shown.
#pragma once

#include <string>

#include "CardData.h"

class TCardContext {
public:
    // The card chosen in the view, or -1 when there is none.
    virtual int SelectedCard() const = 0;
    // The record of a listed card.
    virtual TCardData& Card(int card) = 0;
    // Appends a message to the card's log; the view shows it if the card is selected.
    virtual void AddCardLog(int card, const std::string& message) = 0;
    // The card's record has changed: the view shows it again if the card is selected.
    virtual void CardChanged(int card) = 0;

protected:
    ~TCardContext() = default;
};
