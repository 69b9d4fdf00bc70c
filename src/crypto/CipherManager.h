#pragma once
// The file cipher behind the site-code file: a cipher manager that codes
// whole files with SHARK in the cmCTS chaining mode, under a key that the
// RIPEMD-256 hash of a pass phrase gives.
//
// An enciphered file is exactly as long as its plain file: no header,
// padding, length or integrity check. Deciphering under another pass phrase
// gives wrong bytes without any error.

#include "base/Exceptions.h"
#include "crypto/Shark.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindor {

// Chaining modes the manager can name. Only cmCTS is provided; the others
// fail with ECipherException.
enum class TCipherMode { cmCTS, cmCBC, cmCFB, cmOFB, cmECB, cmCTSMAC, cmCBCMAC, cmCFBMAC };

// A failure of the cipher itself (no key yet, a mode or class that does not
// exist), as opposed to the file errors of app/Exceptions.h.
class ECipherException : public Exception {
public:
    using Exception::Exception;
};

class TCipherManager;

// Holds the hash that turns a pass phrase into a key, selected by class
// name. "THash_RipeMD256" is the only hash there is (and the initial one).
class THashManager {
public:
    static constexpr const char* kRipeMD256 = "THash_RipeMD256";

    THashManager() = default;
    // Clears the link of every cipher manager that uses this one.
    ~THashManager();
    THashManager(const THashManager&) = delete;
    THashManager& operator=(const THashManager&) = delete;

    const std::string& Hash() const { return m_hash; }
    // Throws ECipherException for a class name other than kRipeMD256.
    void SetHash(const std::string& className);

    // The digest of `data` (32 bytes).
    std::vector<std::uint8_t> Digest(std::string_view data) const;

private:
    friend class TCipherManager;
    std::string m_hash = kRipeMD256;
    std::vector<TCipherManager*> m_users;
};

// The cipher object: a SHARK key schedule, the initial vector and the
// feedback register that chains the blocks of one coding run.
class TCipher_Shark {
public:
    static constexpr const char* kClassName = "TCipher_Shark";
    using Block = TShark::Block;

    // No key; vector and register all FF bytes.
    TCipher_Shark();

    // Builds the key schedule from up to 16 key bytes (a shorter key is
    // followed by zero bytes); the initial vector becomes the encipherment
    // of eight FF bytes, and the register starts from it.
    void InitKey(std::span<const std::uint8_t> key);
    bool Initialized() const { return m_shark.has_value(); }

    const Block& InitVector() const { return m_initVector; }
    const Block& Feedback() const { return m_feedback; }

    // Sets the register back to the initial vector, ready for a new run.
    void Done() { m_feedback = m_initVector; }

    // Codes `data` in place in `mode`, carrying the register on from the
    // previous call: full 8-byte blocks, then a final partial block of 1 to
    // 7 bytes XORed with the encipherment of the register. Splitting a run
    // at multiples of 8 bytes gives the same bytes. Throws ECipherException
    // without a key or for a mode other than cmCTS.
    void Encode(TCipherMode mode, std::span<std::uint8_t> data);
    void Decode(TCipherMode mode, std::span<std::uint8_t> data);

    // "%s is not initialized call Init() or InitKey() before." without a
    // key, an error for a mode that is not provided; nothing otherwise.
    void CheckReady(TCipherMode mode) const;

private:
    void Code(TCipherMode mode, std::span<std::uint8_t> data, bool encipher);

    std::optional<TShark> m_shark;
    Block m_initVector{};
    Block m_feedback{};
};

// Codes whole files. The window owns one, with Mode cmCTS, the cipher
// "TCipher_Shark" and a THashManager on RIPEMD-256, and gives it the pass
// phrase at start-up.
class TCipherManager {
public:
    // Files are read and coded in chunks of this size (a multiple of the
    // block size, so chunking does not change the result).
    static constexpr std::size_t kChunkSize = 4096;

    TCipherManager() = default;
    ~TCipherManager();
    TCipherManager(const TCipherManager&) = delete;
    TCipherManager& operator=(const TCipherManager&) = delete;

    // Initially cmCBC, which is not provided: set cmCTS before use.
    TCipherMode Mode() const { return m_mode; }
    void SetMode(TCipherMode mode) { m_mode = mode; }

    // A link, not ownership: cleared when the hash manager goes away.
    // Without one, the pass phrase is hashed with RIPEMD-256 all the same.
    THashManager* HashManager() const { return m_hashManager; }
    void SetHashManager(THashManager* hashManager);

    // The cipher's class name; "TCipher_Shark" is the only one (and the
    // initial one). Throws ECipherException for any other name.
    const std::string& Cipher() const { return m_cipherName; }
    void SetCipher(const std::string& className);

    // The cipher object, created on first use.
    TCipher_Shark& CipherObject();

    // Key = the first 16 bytes of the hash of the pass phrase's bytes (no
    // terminator); sets the initial vector and the register (see
    // TCipher_Shark::InitKey).
    void SetPassPhrase(std::string_view passPhrase);

    // Codes the whole source file into the destination, starting from the
    // initial vector; the result has the source's length. When the
    // destination is empty or blank, or names the same file as the source,
    // the source is coded in place.
    //
    // The coded bytes go to a temporary file beside the destination that
    // replaces it (keeping its permission bits; a new destination is
    // readable by its owner only) only once complete, so a failure leaves
    // both files as they were. Throws ECipherException
    // before a key is set (nothing is opened), EFOpenError when the source
    // cannot be opened (for writing too, in place), EFCreateError when the
    // destination cannot be written or created, EInOutError or EWriteError
    // when reading or writing fails midway.
    void EncipherFile(const std::string& source, const std::string& destination);
    void DecipherFile(const std::string& source, const std::string& destination);

    // Codes bytes held in memory exactly as EncipherFile and DecipherFile
    // code a file's content, from the initial vector: the result has the
    // same length. Nothing touches the disk, so a plain text need never lie
    // there. Throws ECipherException before a key is set.
    std::string EncipherBytes(std::string bytes);
    std::string DecipherBytes(std::string bytes);

private:
    friend class THashManager;
    std::string CodeBytes(std::string bytes, bool encipher);
    void CodeFile(const std::string& source, const std::string& destination, bool encipher);

    TCipherMode m_mode = TCipherMode::cmCBC;
    THashManager* m_hashManager = nullptr;
    std::string m_cipherName = TCipher_Shark::kClassName;
    std::optional<TCipher_Shark> m_cipher;
};

} // namespace brindor
