#include "crypto/CipherManager.h"

#include "base/Convert.h"
#include "base/FileReplacement.h"
#include "base/FsPath.h"
#include "crypto/RipeMD256.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace brindor {

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------
namespace {

ECipherException NotInitialized(const std::string& className)
{
    return ECipherException(className + " is not initialized call Init() or InitKey() before.");
}

ECipherException UnknownClass(const std::string& className)
{
    return ECipherException("Unknown class " + className);
}

ECipherException ModeNotProvided()
{
    return ECipherException("Cipher mode not provided: only cmCTS is");
}

} // namespace

// ---------------------------------------------------------------------------
// THashManager
// ---------------------------------------------------------------------------

THashManager::~THashManager()
{
    for (TCipherManager* user : m_users)
        user->m_hashManager = nullptr;
}

void THashManager::SetHash(const std::string& className)
{
    if (className != kRipeMD256)
        throw UnknownClass(className);
    m_hash = className;
}

std::vector<std::uint8_t> THashManager::Digest(std::string_view data) const
{
    const TRipeMD256::Digest digest = TRipeMD256::Of(data);
    return {digest.begin(), digest.end()};
}

// ---------------------------------------------------------------------------
// TCipher_Shark: the cmCTS chaining mode over SHARK blocks
// ---------------------------------------------------------------------------
//
// With E and D the block cipher and F the feedback register:
//   full block, enciphering   C = E(P xor F), then F = C xor F
//   full block, deciphering   P = D(C) xor F, then F = C xor F
//   final 1..7 bytes, either  B = E(F), bytes xor B, then F = B xor F
// The last rule never deciphers, which is why a short file is coded the
// same way in both directions.

TCipher_Shark::TCipher_Shark()
{
    m_initVector.fill(0xFF);
    m_feedback.fill(0xFF);
}

void TCipher_Shark::InitKey(std::span<const std::uint8_t> key)
{
    m_shark.emplace(key.first(std::min(key.size(), TShark::kKeySize)));
    Block ones{};
    ones.fill(0xFF);
    m_initVector = m_shark->Encipher(ones);
    m_feedback = m_initVector;
}

void TCipher_Shark::CheckReady(TCipherMode mode) const
{
    if (!m_shark)
        throw NotInitialized(kClassName);
    if (mode != TCipherMode::cmCTS)
        throw ModeNotProvided();
}

void TCipher_Shark::Encode(TCipherMode mode, std::span<std::uint8_t> data)
{
    Code(mode, data, true);
}

void TCipher_Shark::Decode(TCipherMode mode, std::span<std::uint8_t> data)
{
    Code(mode, data, false);
}

void TCipher_Shark::Code(TCipherMode mode, std::span<std::uint8_t> data, bool encipher)
{
    CheckReady(mode);
    std::uint64_t feedback = TShark::LoadBlock(m_feedback.data());
    std::size_t at = 0;
    for (; at + 8 <= data.size(); at += 8) {
        const std::uint64_t input = TShark::LoadBlock(&data[at]);
        const std::uint64_t coded = encipher ? m_shark->EncipherWord(input ^ feedback) : input;
        TShark::StoreBlock(encipher ? coded : m_shark->DecipherWord(coded) ^ feedback, &data[at]);
        feedback ^= coded;
    }
    if (at < data.size()) {
        const std::uint64_t pad = m_shark->EncipherWord(feedback);
        for (std::size_t k = 0; at + k < data.size(); ++k)
            data[at + k] ^= static_cast<std::uint8_t>(pad >> (8 * k));
        feedback ^= pad;
    }
    TShark::StoreBlock(feedback, m_feedback.data());
}

// ---------------------------------------------------------------------------
// TCipherManager: key from the pass phrase, whole-file coding
// ---------------------------------------------------------------------------
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

int LastError()
{
    return errno != 0 ? errno : EIO;
}

// Two names of one file: the same text, or two paths to the same existing
// file (which covers "./codes.txt" and, where the file system ignores case,
// "CODES.TXT"). On a case-sensitive file system names that differ only in
// case are two files.
bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return a == b || std::filesystem::equivalent(FsPath(a), FsPath(b), ec);
}

// Sets the register back to the initial vector however the run ends.
class RunGuard {
public:
    explicit RunGuard(TCipher_Shark& cipher) : m_cipher(cipher) { m_cipher.Done(); }
    ~RunGuard() { m_cipher.Done(); }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

private:
    TCipher_Shark& m_cipher;
};

} // namespace

TCipherManager::~TCipherManager()
{
    SetHashManager(nullptr);
}

void TCipherManager::SetHashManager(THashManager* hashManager)
{
    if (m_hashManager != nullptr)
        std::erase(m_hashManager->m_users, this);
    m_hashManager = hashManager;
    if (m_hashManager != nullptr)
        m_hashManager->m_users.push_back(this);
}

void TCipherManager::SetCipher(const std::string& className)
{
    if (className != TCipher_Shark::kClassName)
        throw UnknownClass(className);
    m_cipherName = className;
}

TCipher_Shark& TCipherManager::CipherObject()
{
    if (!m_cipher)
        m_cipher.emplace();
    return *m_cipher;
}

void TCipherManager::SetPassPhrase(std::string_view passPhrase)
{
    const std::vector<std::uint8_t> digest =
        m_hashManager != nullptr ? m_hashManager->Digest(passPhrase) : THashManager().Digest(passPhrase);
    CipherObject().InitKey(std::span(digest).first(std::min(digest.size(), TShark::kKeySize)));
}

void TCipherManager::EncipherFile(const std::string& source, const std::string& destination)
{
    CodeFile(source, destination, true);
}

void TCipherManager::DecipherFile(const std::string& source, const std::string& destination)
{
    CodeFile(source, destination, false);
}

std::string TCipherManager::EncipherBytes(std::string bytes)
{
    return CodeBytes(std::move(bytes), true);
}

std::string TCipherManager::DecipherBytes(std::string bytes)
{
    return CodeBytes(std::move(bytes), false);
}

std::string TCipherManager::CodeBytes(std::string bytes, bool encipher)
{
    TCipher_Shark& cipher = CipherObject();
    cipher.CheckReady(m_mode);
    RunGuard run(cipher);
    // One run over the whole text codes as the file's chunks do: they split
    // it at multiples of the block size.
    const std::span<std::uint8_t> data(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
    if (encipher)
        cipher.Encode(m_mode, data);
    else
        cipher.Decode(m_mode, data);
    return bytes;
}

void TCipherManager::CodeFile(const std::string& source, const std::string& destination, bool encipher)
{
    TCipher_Shark& cipher = CipherObject();
    cipher.CheckReady(m_mode);

    const bool inPlace = Trim(destination).empty() || SameFile(source, destination);
    const std::string& target = inPlace ? source : destination;

    // In place the source must be writable, as when it is opened for
    // reading and writing.
    FileHandle in(OpenFile(source, inPlace ? "r+b" : "rb"));
    if (!in)
        throw EFOpenError(source, LastError());
    std::optional<TFileReplacement> out;
    try {
        // Its files are the site codes, plain or enciphered: none of the
        // other users' business.
        out.emplace(target, TFileReplacement::NewFileAccess::OwnerOnly);
    } catch (const std::system_error& error) {
        throw EFCreateError(target, error.code().value());
    }

    RunGuard run(cipher);
    std::array<std::uint8_t, kChunkSize> chunk{};
    for (;;) {
        const std::size_t count = std::fread(chunk.data(), 1, chunk.size(), in.get());
        if (count < chunk.size() && std::ferror(in.get()))
            throw EInOutError::FromCode(LastError());
        const std::span<std::uint8_t> bytes(chunk.data(), count);
        if (encipher)
            cipher.Encode(m_mode, bytes);
        else
            cipher.Decode(m_mode, bytes);
        try {
            out->Write(bytes.data(), bytes.size());
        } catch (const std::system_error&) {
            throw EWriteError();
        }
        if (count < chunk.size())
            break;
    }
    in.reset(); // closed before the rename, which some systems refuse on an open file
    try {
        out->Commit();
    } catch (const std::system_error& error) {
        throw EInOutError::FromCode(error.code().value());
    }
}

} // namespace brindor
