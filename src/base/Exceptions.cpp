/*
 * Builds the exception messages, French texts as Windows-1252 bytes, and appends the platform's
 * text for a system error code where one is given.
 */
#include "base/Exceptions.h"

#include "base/Platform.h"

namespace brindor {

EConvertError EConvertError::NotAnInteger(const std::string& text)
{
    return EConvertError("'" + text + "' n'est pas une valeur enti\xE8re correcte");
}

EInOutError EInOutError::FromCode(int code, std::string fileName)
{
    return EInOutError(platform::SystemErrorText(code), code, std::move(fileName));
}

EFOpenError::EFOpenError(const std::string& fileName, int code)
    : Exception("Impossible d'ouvrir le fichier \"" + fileName + "\". " + platform::SystemErrorText(code))
{
}

// The literal is split after \xE9 because a hex escape would otherwise absorb the following "e",
// which is itself a hex digit.
EFCreateError::EFCreateError(const std::string& fileName, int code)
    : Exception("Impossible de cr\xE9"
                "er le fichier \"" +
                fileName + "\". " + platform::SystemErrorText(code))
{
}

EWriteError::EWriteError()
    : Exception("Erreur d'\xE9"
                "criture dans le flux")
{
}

} // namespace brindor
