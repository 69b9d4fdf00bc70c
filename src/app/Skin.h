#pragma once
// The window's optional skin: a look loaded from the file "VelmoraCSv2.skn"
// beside the program (SkinFilePath) and applied to the main window and a few
// of its controls. The skin is decoration only: without a skin file, or
// without any skin implementation, every call succeeds and the window works
// as a plain dialog.

#include "base/Exceptions.h"
#include "base/Win1252.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace brindor {

// A window or control as the skin sees it: opaque to the core; the GUI casts
// its widget pointers to and from it. kNoWindow is the null handle.
enum class WindowHandle : std::uintptr_t {};
inline constexpr WindowHandle kNoWindow{};

// What a skin operation reports; anything but Ok is a failure.
enum class SkinResult : std::int32_t {
    Ok = 0,
    FileUnreadable = 1, // missing, a folder, a pipe or device, or no read permission
    EmptySkin = 2,      // the file holds nothing to apply
    NoWindow = 3,       // a null window handle
    NotASkin = 4,       // the file holds something else than a skin
};

class ISkin {
public:
    virtual ~ISkin() = default;

    // Reads the skin from `path` (a file-system path, as SkinFilePath gives
    // it) and keeps it for the Apply calls. On failure the skin loaded before,
    // if any, stays in force.
    virtual SkinResult LoadSkinFile(const std::string& path) = 0;

    // Restyles a whole window and its children; `formName` names the window
    // to the skin (the main window passes "FormEnfant"). Ok and no change
    // when no skin is loaded.
    virtual SkinResult ApplySkin(WindowHandle window, const std::string& formName) = 0;

    // Makes one control of a skinned window follow the skin again (after
    // the control was created or restyled on its own). Ok and no change when
    // no skin is loaded.
    virtual SkinResult ApplySkinToControl(WindowHandle control) = 0;
};

// The main window's skin control: forwards to an ISkin and turns a failure
// into an Exception with a French message. Without an implementation (no
// skin support on this system) every call does nothing.
class TSkin {
public:
    TSkin() = default;
    explicit TSkin(std::unique_ptr<ISkin> skin) : m_skin(std::move(skin)) {}

    bool Available() const { return m_skin != nullptr; }

    void LoadSkinFile(const std::string& path)
    {
        if (m_skin)
            Check(m_skin->LoadSkinFile(path), "Impossible de charger l'habillage " + Utf8ToWin1252(path));
    }

    void ApplySkin(WindowHandle window, const std::string& formName)
    {
        if (m_skin)
            Check(m_skin->ApplySkin(window, formName), "Impossible d'habiller la fen\xEAtre " + formName);
    }

    void ApplySkinToControl(WindowHandle control)
    {
        if (m_skin)
            Check(m_skin->ApplySkinToControl(control), "Impossible d'habiller un contr\xF4le");
    }

private:
    static void Check(SkinResult result, const std::string& what)
    {
        switch (result) {
        case SkinResult::Ok:
            return;
        case SkinResult::FileUnreadable:
            throw Exception(what + " : fichier illisible");
        case SkinResult::EmptySkin:
            throw Exception(what + " : fichier vide");
        case SkinResult::NoWindow:
            throw Exception(what + " : fen\xEAtre absente");
        case SkinResult::NotASkin:
            throw Exception(what + " : ce n'est pas une feuille de style");
        }
        throw Exception(what + " (code " + std::to_string(static_cast<std::int32_t>(result)) + ")");
    }

    std::unique_ptr<ISkin> m_skin;
};

} // namespace brindor
