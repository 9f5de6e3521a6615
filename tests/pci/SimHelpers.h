// Helpers shared by the PCI tool suites: loading simulated cards and reading
// back what the stand-in saw.
#pragma once

#include <string>

#include <QTest>
#include <nlohmann/json.hpp>

#include "PELMORSim.h"

inline void LoadCards(const std::string& json) {
    QVERIFY2(pelmor_sim_load(json.c_str()) == 0, pelmor_sim_last_error());
}

inline nlohmann::json CardState(int card) {
    std::string text(pelmor_sim_state(card, nullptr, 0), '\0');
    pelmor_sim_state(card, text.data(), text.size());
    text.resize(text.size() - 1);
    return nlohmann::json::parse(text);
}
