/*
 * Gives each refusal its code and message: the public EAccesException constructor looks the code
 * up in ResultMessages and appends ". " and the extra text, while the WholeMessage form stores the
 * message unchanged.
 */
#include "badge/BadgeExceptions.h"

#include "badge/BadgeTypes.h"

namespace brindor {

EAccesException::EAccesException(std::uint8_t code, const std::string& extra)
    : Exception(ResultMessage(code) + ". " + extra), m_code(code)
{
}

EAccesException::EAccesException(WholeMessage, std::uint8_t code, std::string message)
    : Exception(std::move(message)), m_code(code)
{
}

// Goes through WholeMessage, so the message stays empty instead of holding the table text.
EInvalidValue::EInvalidValue() : EBadgeException(WholeMessage{}, ResultCode::BadgeInvalide, std::string()) {}

EInvalidValue::EInvalidValue(std::string message)
    : EBadgeException(WholeMessage{}, ResultCode::BadgeInvalide, std::move(message))
{
}

EBadgeInactif::EBadgeInactif() : EBadgeException(ResultCode::BadgeInactif, std::string()) {}

} // namespace brindor
