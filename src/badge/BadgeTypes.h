#pragma once
// The badge layer's two constant tables: the badge-type names and the result
// messages. A code is a one-byte index into its table. Both tables keep the
// stored form of the original program's data: each entry is a fixed field of
// one length byte followed by the text, the bytes after the text zero.

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace brindor {

// A fixed field of `FieldSize` bytes: byte 0 holds the length, bytes 1.. the
// text (at most FieldSize - 1 characters), the rest zero. Built in a constant
// expression, a text that does not fit fails to compile.
template <std::size_t FieldSize> class FixedText {
public:
    static_assert(FieldSize >= 2 && FieldSize <= 256, "one length byte and up to 255 characters");
    static constexpr std::size_t Capacity = FieldSize - 1;

    constexpr FixedText() = default;
    // Throws std::length_error for a text longer than Capacity.
    constexpr FixedText(const char* text)
    {
        std::size_t length = 0;
        while (text[length] != '\0') {
            if (length == Capacity)
                throw std::length_error("text longer than its fixed field");
            m_bytes[length + 1] = static_cast<std::uint8_t>(text[length]);
            ++length;
        }
        m_bytes[0] = static_cast<std::uint8_t>(length);
    }

    // Replaces the text by at most its first Capacity characters (the field's
    // own truncation on assignment).
    void Assign(const std::string& text)
    {
        m_bytes.fill(0);
        const std::size_t length = text.size() < Capacity ? text.size() : Capacity;
        for (std::size_t i = 0; i < length; ++i)
            m_bytes[i + 1] = static_cast<std::uint8_t>(text[i]);
        m_bytes[0] = static_cast<std::uint8_t>(length);
    }

    constexpr std::size_t Length() const { return m_bytes[0]; }
    constexpr bool Empty() const { return m_bytes[0] == 0; }
    std::string Text() const { return std::string(reinterpret_cast<const char*>(m_bytes.data() + 1), Length()); }
    // The whole stored field, length byte first.
    constexpr const std::array<std::uint8_t, FieldSize>& Bytes() const { return m_bytes; }

private:
    std::array<std::uint8_t, FieldSize> m_bytes{};
};

// Badge-type codes: positions in BadgeTypeNames.
namespace TypeCode {
inline constexpr std::uint8_t None = 0;
inline constexpr std::uint8_t Id = 1;
inline constexpr std::uint8_t Hd = 2;
inline constexpr std::uint8_t Dcn = 3;
inline constexpr std::uint8_t Prox = 4;
inline constexpr std::uint8_t Unknown = 5;
inline constexpr std::uint8_t Cric = 6;
inline constexpr std::uint8_t ProxLattes = 7;
inline constexpr std::uint8_t Qrv10 = 8;
inline constexpr std::uint8_t Qrv12 = 9;
inline constexpr std::uint8_t Ard = 10;
inline constexpr std::uint8_t Bi = 11;
inline constexpr std::uint8_t Myfare = 12;
} // namespace TypeCode

// The result codes the badge layer raises itself; the others only exist in
// the table.
namespace ResultCode {
inline constexpr std::uint8_t BadgeInvalide = 6;
inline constexpr std::uint8_t BadgeInactif = 40;
} // namespace ResultCode

using BadgeTypeNameField = FixedText<24>;
using ResultMessageField = FixedText<27>;

// 13 entries, codes 0..12; entry 0 is empty.
extern const std::array<BadgeTypeNameField, 13> BadgeTypeNames;
// 60 entries, codes 0..59; entry 59 is empty.
extern const std::array<ResultMessageField, 60> ResultMessages;

// The text of a code; the empty text for a code outside the table.
std::string BadgeTypeName(std::uint8_t code);
std::string ResultMessage(std::uint8_t code);

} // namespace brindor
