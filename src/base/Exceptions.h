#pragma once
// The exception family of the program. Every failure travels as an Exception
// carrying a message (a Windows-1252 byte string, French for the program's
// own texts); the main window shows it in its error box.

#include <exception>
#include <string>

namespace brindor {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : m_message(std::move(message)) {}
    const std::string& Message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// A text that does not convert to a number:
// "'%s' n'est pas une valeur entière correcte".
class EConvertError : public Exception {
public:
    using Exception::Exception;
    static EConvertError NotAnInteger(const std::string& text);
};

// An input/output failure of the file system. `Code` is the system error
// code (errno here); the message is the system's text for it. `FileName`,
// when the thrower knows it, names the file for the window's explanation;
// it is not part of the message.
class EInOutError : public Exception {
public:
    EInOutError(std::string message, int code, std::string fileName = {})
        : Exception(std::move(message)), m_code(code), m_fileName(std::move(fileName))
    {
    }
    static EInOutError FromCode(int code, std::string fileName = {});
    int Code() const noexcept { return m_code; }
    const std::string& FileName() const noexcept { return m_fileName; }

private:
    int m_code;
    std::string m_fileName;
};

// A file stream that cannot be opened or created:
// "Impossible d'ouvrir le fichier "%s". %s" /
// "Impossible de créer le fichier "%s". %s".
class EFOpenError : public Exception {
public:
    EFOpenError(const std::string& fileName, int code);
};
class EFCreateError : public Exception {
public:
    EFCreateError(const std::string& fileName, int code);
};

// A stream write that did not write everything: "Erreur d'écriture dans le flux".
class EWriteError : public Exception {
public:
    EWriteError();
};

} // namespace brindor
