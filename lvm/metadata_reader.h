#pragma once
// Reads LVM2 metadata text (name { members }, name = value, no commas between
// members) into a Json::Value tree. Errors are recorded, never thrown.

#include <string>
#include <vector>

#include <json/value.h>

namespace corvanta {

class MetadataReader {
public:
    enum TokenType {
        kEndOfInput = 0,
        kObjectBegin = 1,
        kObjectEnd = 2,
        kArrayBegin = 3,
        kArrayEnd = 4,
        kString = 5,
        kNumber = 6,
        kSeparator = 10,
        kMemberSeparator = 11,
        kComment = 12,
        kWord = 13,
        kError = 14,
    };

    struct Token {
        TokenType type = kEndOfInput;
        size_t start = 0;
        size_t end = 0;
    };

    struct Error {
        Token token;
        std::string message;
        size_t extra = std::string::npos;
    };

    // Deeper nesting than this is an error: the text is untrusted.
    static constexpr size_t kMaxDepth = 64;

    // Reads the whole document into root; true when the root value was read without error.
    bool parse(const std::string& document, Json::Value& root);
    const std::vector<Error>& errors() const { return errors_; }

private:
    bool readValue();
    bool readObject();
    bool readArray();
    bool readToken(Token& token);
    bool readWord();
    bool readComment(char first, char c);
    bool decodeString(const Token& token, std::string& out);
    bool decodeVariable(Token token, std::string& out);
    bool decodeNumber(const Token& token);
    bool decodeRange(size_t from, size_t to, std::string& out, const Token& token);
    bool decodeUnicode(size_t& at, size_t to, unsigned& codepoint, const Token& token);
    bool recoverFromError(TokenType stopAt);
    bool addError(const std::string& message, const Token& token, size_t extra = std::string::npos);
    void skipBlanks();
    char at(size_t position) const { return position < end_ ? doc_[position] : '\0'; }
    Json::Value& current() { return *nodes_.back(); }

    std::string doc_;
    size_t end_ = 0;
    size_t cursor_ = 0;
    std::vector<Json::Value*> nodes_;
    std::vector<Error> errors_;
    size_t valueCount_ = 0;
};

}  // namespace corvanta
