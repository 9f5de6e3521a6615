// PELMORFind's command-line switches.
#pragma once

#include <string>
#include <vector>

// Whole-word, any letter case, one optional leading "/".
bool SwitchMatches(const std::string& argument, const std::string& name);

struct TFindSwitches {
    bool ExportPending = false;  // "ADMINORADDREG", or "ADDREG" for an administrator
    bool NoShow = false;         // "NOSHOW"
};
TFindSwitches ReadSwitches(const std::vector<std::string>& arguments, bool isAdmin);
