/*
 * Reads the command-line switches: each argument is upper-cased and loses one leading slash, then
 * is compared whole with a switch name, so "/addreg" matches but "//ADDREG" and "ADDREG2" do not.
 */
#include "FindCommandLine.h"

#include <cctype>

bool SwitchMatches(const std::string& argument, const std::string& name) {
    std::string word;
    for (const char c : argument) word += char(std::toupper(static_cast<unsigned char>(c)));
    if (!word.empty() && word[0] == '/') word.erase(0, 1);
    return word == name;
}

TFindSwitches ReadSwitches(const std::vector<std::string>& arguments, bool isAdmin) {
    TFindSwitches switches;
    for (const std::string& argument : arguments) {
        if (SwitchMatches(argument, "ADDREG")) {
            // Without administrator rights, ADDREG is silently dropped.
            if (isAdmin) switches.ExportPending = true;
        } else if (SwitchMatches(argument, "ADMINORADDREG")) {
            switches.ExportPending = true;
        } else if (SwitchMatches(argument, "NOSHOW")) {
            switches.NoShow = true;
        }
    }
    return switches;
}
