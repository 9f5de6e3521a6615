#include "Finder.h"

#include "FindCommandLine.h"
#include "UACBridge.h"

namespace {
constexpr uint32_t ERROR_CANCELLED_CODE = 1223;
}

TFindServices TFindServices::System() { return {&::IsAdministrator, &::IsWow64Process32, &::OwnProgramPath, &::StartElevated}; }

TFinder::TFinder(TFinderView& view, TRegistry& registry, TFindServices services)
    : View(view), Registry(registry), Services(std::move(services)) {}

void TFinder::Create(const std::vector<std::string>& arguments) {
    Admin = Services.IsAdministrator();
    Cards = ListCards();
    const TFindSwitches switches = ReadSwitches(arguments, Admin);
    Pending = switches.ExportPending;
    Hidden = switches.NoShow;
    if (Hidden) View.WhenIdle([this] { HiddenRun(); });  // the idle handler
}

void TFinder::Shown() {
    if (Hidden || !Pending) return;  // "NOSHOW" removes the show handler
    Pending = false;
    View.WhenIdle([this] { ExportNow(); });
}

void TFinder::ExportNow() {
    OSTRELRegButtonClick(false);
    View.BringToFront();
}

void TFinder::HiddenRun() {
    if (Pending) {
        Pending = false;
        ExportNow();
    }
    View.EndApplication();
}

void TFinder::OSTRELRegButtonClick(bool byClick) {
    if (!Admin) {
        const uint32_t error = Services.StartElevated(Services.ProgramPath(), "/ADDREG");
        // Declining the prompt leaves this instance as it was; any other
        // outcome hands over to the new instance (or nothing, when it failed).
        if (error != ERROR_CANCELLED_CODE) View.CloseWindow();
        return;
    }
    uint32_t n = 0;
    try {
        n = ExportOSTREL(Registry, Services.IsWow64());
    } catch (const TRegistryError& error) {
        // The application's default error box; the export stops here.
        View.ShowBox(error.what(), View.ApplicationTitle(), TBoxKind::Error);
        return;
    }
    if (byClick)
        View.ShowBox("OSTREL registry data saved for " + std::to_string(n) + " devices.", "Success",
                     TBoxKind::Information);
}
