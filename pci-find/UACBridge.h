// What PELMORFind asks the operating system about rights and elevation.
#pragma once

#include <cstdint>
#include <string>

// True only when the current user holds administrator rights for certain
// (Windows: member of the built-in Administrators group; Linux: effective user 0).
bool IsAdministrator();

// True when this 32-bit program runs on 64-bit Windows, so that the registry has
// a second (64-bit) view to write. Always false elsewhere.
bool IsWow64Process32();

// The running program's own file.
std::string OwnProgramPath();

// Starts program again with rights to write the machine-wide settings, passing
// parameters, in the working directory ".". Returns 0 when the start succeeded,
// else the system's error code (1223: the user declined).
uint32_t StartElevated(const std::string& program, const std::string& parameters);
