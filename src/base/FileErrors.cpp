/*
 * Turns a system error code for a path into a French explanation for the operator. It quotes the
 * file or its folder in Windows-1252 and picks the sentence by the code and by whether the file
 * was being read or written.
 */
#include "base/FileErrors.h"

#include "base/Platform.h"
#include "base/Win1252.h"

#include <cerrno>

namespace brindor {

namespace {

std::string FolderOf(const std::string& path)
{
    // With no separator the folder is the current one, and with a separator at the start it is the
    // root: "a.txt" gives ".", "/a.txt" gives "/" and "/d/a.txt" gives "/d".
    const auto cut = path.find_last_of(platform::kPathSeparator);
    if (cut == std::string::npos)
        return ".";
    return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

} // namespace

std::string QuotedPath(const std::string& path)
{
    return "\xAB\xA0" + Utf8ToWin1252(path) + "\xA0\xBB";
}

std::string ExplainFileError(int code, const std::string& path, FileUse use)
{
    if (code == 0)
        return {};
    const std::string file = QuotedPath(path);
    const std::string folder = QuotedPath(FolderOf(path));
    // Tested before the switch because the platform supplies this code through a call, and a case
    // label needs a constant.
    if (code == platform::NotRegularFileCode())
        return file + " n'est pas un fichier ordinaire (tube nomm\xE9 ou p\xE9riph\xE9rique) : le programme ne "
                      "l'utilise pas. Supprimez-le ou remplacez-le par un fichier ordinaire.";
    switch (code) {
    case EISDIR:
        return file + " est un dossier, pas un fichier. Renommez ou d\xE9placez ce dossier.";
    case EACCES:
    case EPERM:
        if (use == FileUse::Reading)
            return "Vous n'avez pas le droit de lire " + file +
                   ". Corrigez ses droits (chmod u+r) ou demandez-le \xE0 l'administrateur.";
        // Writing was refused: if the path is an existing regular file, its own rights are at
        // fault, and otherwise the folder's are.
        if (platform::KindOf(path) == platform::FileKind::Regular)
            return "Vous n'avez pas le droit de modifier " + file +
                   ". Corrigez ses droits (chmod u+w) ou demandez-le \xE0 l'administrateur.";
        return "Le dossier " + folder +
               " ne peut pas \xEAtre \xE9"
               "crit. Corrigez ses droits ou demandez-le \xE0 l'administrateur.";
    case EROFS:
        return file + " se trouve sur un disque en lecture seule. Utilisez un disque o\xF9 l'on peut \xE9"
                      "crire.";
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return "Le disque qui contient " + file +
               " est plein. Lib\xE9rez de la place puis r\xE9"
               "essayez.";
    case ENOENT:
    case ENOTDIR:
        if (use == FileUse::Reading)
            return file + " est introuvable.";
        return "Le dossier " + folder +
               " n'existe pas et ne peut pas \xEAtre cr\xE9\xE9. V\xE9rifiez le chemin et les droits de ses "
               "dossiers parents.";
    // Any other code falls back to the system's own text, ended with a full stop.
    default:
        return file + " : " + platform::SystemErrorText(code) + ".";
    }
}

} // namespace brindor
