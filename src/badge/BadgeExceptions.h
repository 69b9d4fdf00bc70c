#pragma once
// Refusals of the badge model. Each carries a result code of ResultMessages
// and a message built from that table.

#include "base/Exceptions.h"

#include <cstdint>
#include <string>

namespace brindor {

// Message: the text of `code` in ResultMessages, ". ", then `extra`
// ("Badge invalide. " for code 6 and no extra text).
class EAccesException : public Exception {
public:
    EAccesException(std::uint8_t code, const std::string& extra);
    std::uint8_t Code() const noexcept { return m_code; }

protected:
    // For descendants that give their message whole.
    struct WholeMessage {};
    EAccesException(WholeMessage, std::uint8_t code, std::string message);

private:
    std::uint8_t m_code;
};

class EBadgeException : public EAccesException {
public:
    using EAccesException::EAccesException;
};

// An invalid badge: code 6, with the given message or none at all.
class EInvalidValue : public EBadgeException {
public:
    EInvalidValue();
    explicit EInvalidValue(std::string message);
};

// A technical badge whose function is inactive: code 40, "Badge inactif. ".
class EBadgeInactif : public EBadgeException {
public:
    EBadgeInactif();
};

} // namespace brindor
