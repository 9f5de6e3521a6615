// TFinder: PELMORFind's program logic, the same under both windows (Qt,
// Win32): the card listing, the command line, the registry export and the
// elevation when the rights are missing. The window is seen as a TFinderView.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CardListing.h"
#include "OSTRELExport.h"

// The operating-system services the finder uses; tests replace them.
struct TFindServices {
    std::function<bool()> IsAdministrator;
    std::function<bool()> IsWow64;
    std::function<std::string()> ProgramPath;
    std::function<uint32_t(const std::string& program, const std::string& parameters)> StartElevated;
    static TFindServices System();
};

enum class TBoxKind { Information, Error };

// What the finder asks of its window.
class TFinderView {
public:
    virtual void ShowBox(const std::string& text, const std::string& caption, TBoxKind kind) = 0;
    // Runs work once, at the next idle moment of the window's thread.
    virtual void WhenIdle(std::function<void()> work) = 0;
    // Makes the window topmost and at once not topmost again, if it is shown.
    virtual void BringToFront() = 0;
    // Closes the window, which ends this instance.
    virtual void CloseWindow() = 0;
    // Ends the application (the window was never shown).
    virtual void EndApplication() = 0;
    // The title of the application's error boxes.
    virtual std::string ApplicationTitle() const = 0;

protected:
    ~TFinderView() = default;
};

class TFinder {
public:
    TFinder(TFinderView& view, TRegistry& registry, TFindServices services = TFindServices::System());

    // FormCreate: rights, listing, switches (the command line without the program name).
    void Create(const std::vector<std::string>& arguments);
    // FormShow: a pending export runs at the next idle moment.
    void Shown();
    // The button "Save OSTREL Registry"; byClick false: no message box.
    void OSTRELRegButtonClick(bool byClick);

    const TCardListing& Listing() const { return Cards; }
    bool IsAdmin() const { return Admin; }
    bool ExportPending() const { return Pending; }
    bool NoShow() const { return Hidden; }

private:
    void ExportNow();
    void HiddenRun();

    TFinderView& View;
    TRegistry& Registry;
    TFindServices Services;
    TCardListing Cards;
    bool Admin = false;
    bool Pending = false;
    bool Hidden = false;
};
