/*
 * Parses metadata text into a Json::Value tree by recursive descent, accepting JSON as well as
 * bare names, '=' and members with only blanks between them. readToken marks out a token by its
 * start and end, readValue picks a branch by the token's type, and the decode methods turn the
 * marked range into a name or value. The methods share cursor_, the place reached in the text, and
 * nodes_, the stack of tree nodes being filled, whose top receives the next value. A failure is
 * noted in errors_ and passed up as false, with each enclosing object or array skipping ahead to a
 * close on the way.
 */
#include "lvm/metadata_reader.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

#include "storage/trace.h"

namespace corvanta {

namespace {

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// Characters that end a number (and, after a number ran into other characters, a word).
bool EndsNumber(char c) {
    switch (c) {
        case '\0': case '\t': case '\n': case ' ': case ':': case '=': case '[': case ']': case '{': case '}':
            return true;
        default:
            return false;
    }
}

// Deliberately wide: it only gathers the characters, and decodeNumber later decides what kind of
// number they make.
bool IsNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Example: U+00E9 takes two bytes, 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. decodeUnicode yields at
// most 0x10FFFF, so four bytes are enough.
void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// "%lf" in the C locale, whatever locale the program runs in.
bool ScanReal(const std::string& text, double& value) {
    // Made once, at the first call, and kept for the life of the program. Under a locale with a
    // decimal comma, plain strtod would read "0.5" as 0.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    char* endp = nullptr;
    value = strtod_l(text.c_str(), &endp, cLocale);
    // endp stays at the start of the text when nothing could be converted.
    return endp != text.c_str();
}

// A real metadata text has tens of thousands of values; a hostile one must not
// make us build hundreds of millions.
constexpr size_t kMaxValues = 1000000;

}  // namespace

// Resets the state of an earlier call, so one reader can parse several texts. After false, `root`
// may hold the part of the tree that was built before the failure.
bool MetadataReader::parse(const std::string& document, Json::Value& root) {
    CORVANTA_TRACE("parsechar1\n");
    doc_ = document;
    CORVANTA_TRACE("parsechar2\n");
    end_ = doc_.size();
    CORVANTA_TRACE("parsechar3\n");
    cursor_ = 0;
    CORVANTA_TRACE("parsechar4\n");
    errors_.clear();
    CORVANTA_TRACE("parsechar5\n");
    nodes_.clear();
    CORVANTA_TRACE("parsechar6\n");
    // The root is the bottom of the stack, so the first readValue stores straight into it.
    nodes_.push_back(&root);
    CORVANTA_TRACE("parsechar7\n");
    valueCount_ = 0;
    CORVANTA_TRACE("parsechar8\n");
    bool ok = readValue();
    CORVANTA_TRACE(ok ? "parsechar9 true\n" : "parsechar9 false\n");
    // Reads one more token behind the value, past comments. Its type does not change the result,
    // so text after the first value does not make the parse fail.
    Token token;
    do readToken(token);
    while (token.type == kComment);
    CORVANTA_TRACE("parsechar10\n");
    CORVANTA_TRACE("parsechar11\n");
    CORVANTA_TRACE("parsechar13\n");
    // Leaves no pointers into the caller's tree behind.
    nodes_.clear();
    return ok;
}

void MetadataReader::skipBlanks() {
    while (cursor_ < end_) {
        char c = doc_[cursor_];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
        ++cursor_;
    }
}

// The return value is true even for a bad token; callers must look at token.type, where kError
// marks it.
bool MetadataReader::readToken(Token& token) {
    skipBlanks();
    token.start = cursor_;
    char c = at(cursor_);
    // The cursor stays put at the end of the text, so the loops that read until kEndOfInput come
    // to a stop there.
    if (cursor_ < end_) ++cursor_;
    switch (c) {
        case '\0': token.type = kEndOfInput; break;
        case '{': token.type = kObjectBegin; break;
        case '}': token.type = kObjectEnd; break;
        case '[': token.type = kArrayBegin; break;
        case ']': token.type = kArrayEnd; break;
        case ',': token.type = kSeparator; break;
        case ':':
        case '=': token.type = kMemberSeparator; break;
        case '"': {
            // Stays kError unless the closing quote is found, so a string cut off by the end of
            // the text is an error. Escapes are only stepped over here; decodeRange checks them.
            token.type = kError;
            while (cursor_ < end_) {
                char ch = doc_[cursor_++];
                if (ch == '\\') {
                    if (cursor_ >= end_) break;
                    ++cursor_;
                } else if (ch == '"') {
                    token.type = kString;
                    break;
                }
            }
            break;
        }
        case '#':
        case '/': {
            // readComment expects both opening characters to be consumed, so the second is taken
            // here as well.
            char next = at(cursor_);
            if (cursor_ < end_) ++cursor_;
            token.type = readComment(c, next) ? kComment : kError;
            break;
        }
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                while (cursor_ < end_ && IsNumberChar(doc_[cursor_])) ++cursor_;
                if (EndsNumber(at(cursor_))) {
                    token.type = kNumber;
                } else {
                    // A name may begin with digits: in "2024vol {" the number scan stops at 'v',
                    // and the rest is taken up to and including the blank. As with readWord, the
                    // terminator is part of the token.
                    token.type = kWord;
                    while (cursor_ < end_)
                        if (EndsNumber(doc_[cursor_++])) break;
                }
            } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
                token.type = readWord() ? kWord : kError;
            } else {
                token.type = kError;
            }
    }
    // One past the last character consumed, so the range still includes a string's quotes or a
    // word's terminator; decodeString and decodeVariable trim them.
    token.end = cursor_;
    CORVANTA_TRACE("readToken.tokenType = %d\n", token.type);
    return true;
}

// Consumes the rest of a bare name together with the space, '{', '=' or ':' that ends it. A text
// that runs out before such a character gives false, which readToken reports as kError. A
// backslash protects the character after it from ending the name.
bool MetadataReader::readWord() {
    while (cursor_ < end_) {
        char c = doc_[cursor_++];
        if (c == '\\') {
            if (cursor_ < end_) ++cursor_;
            continue;
        }
        if (c == ' ' || c == '{' || c == '=' || c == ':') return true;
    }
    return false;
}

// `first` is the comment's opening character, `c` the one after it (both consumed).
bool MetadataReader::readComment(char first, char c) {
    CORVANTA_TRACE("current =%c, %c, %c\n", c, at(cursor_ - 1), cursor_ >= 2 ? at(cursor_ - 2) : '\0');
    if (c == '*') {
        // The search starts behind the opening pair, so the '*' of the opening cannot double as
        // that of the close. An unclosed block comment is an error.
        size_t close = doc_.find("*/", cursor_);
        if (close == std::string::npos || close >= end_) return false;
        cursor_ = close + 2;
        return true;
    }
    if (c == '/') {
        while (cursor_ < end_)
            if (IsLineEnd(doc_[cursor_++])) break;
        return true;
    }
    if (c == '#' || first == '#') {
        // For an empty comment, c is already the line end; scanning on from there would swallow
        // the whole next line.
        if (!IsLineEnd(c) && c != '\0') {
            while (cursor_ < end_)
                if (IsLineEnd(doc_[cursor_++])) break;
        }
        while (cursor_ < end_ && (doc_[cursor_] == ' ' || doc_[cursor_] == '\t')) ++cursor_;
        return true;
    }
    return false;
}

// Returns false in every case, so a caller can record an error and fail in a single return
// statement. `extra` is a second offset into the text, which the escape checks use to say where
// inside the token the trouble is.
bool MetadataReader::addError(const std::string& message, const Token& token, size_t extra) {
    errors_.push_back({token, message, extra});
    return false;
}

// Skips past the next `stopAt` token, or to the end of the text, and returns false: the parse does
// not resume, it only unwinds. The cause must be added before this call, because entries beyond
// the count taken at its start are dropped. Nesting is not counted; each enclosing level skips
// again on its own way out.
bool MetadataReader::recoverFromError(TokenType stopAt) {
    size_t errorCount = errors_.size();
    Token skip;
    do readToken(skip);
    while (skip.type != stopAt && skip.type != kEndOfInput);
    errors_.resize(errorCount);
    return false;
}

bool MetadataReader::readValue() {
    Token token;
    do readToken(token);
    while (token.type == kComment);
    CORVANTA_TRACE("readValue1\n");
    CORVANTA_TRACE("readValue2 = %d\n", token.type);
    // Containers count too: { a = 1 b = 2 } uses three values, one for the object and two for its
    // members. The check comes before anything is stored.
    if (++valueCount_ > kMaxValues) return addError("Too many values in the metadata text", token);
    bool ok = false;
    switch (token.type) {
        case kObjectBegin:
            // nodes_ has one entry for the root and one for each member or element being read, so
            // its size is the nesting depth. The limit also bounds the recursion and with it the
            // use of the call stack.
            if (nodes_.size() > kMaxDepth) return addError("Nesting too deep", token);
            CORVANTA_TRACE("readValue2.1\n");
            ok = readObject();
            CORVANTA_TRACE("readValue2.2\n");
            break;
        case kArrayBegin:
            if (nodes_.size() > kMaxDepth) return addError("Nesting too deep", token);
            ok = readArray();
            break;
        case kString: {
            std::string text;
            ok = decodeString(token, text);
            // The node is set only after the whole string has been decoded, so a bad escape does
            // not leave half a string in the tree.
            if (ok) current() = text;
            break;
        }
        case kNumber:
            ok = decodeNumber(token);
            break;
        default:
            // Bare words end up here too: they can name a member but not be a value, so a = foo is
            // refused while a = "foo" is taken.
            return addError("Syntax error: value, object or array expected.", token);
    }
    CORVANTA_TRACE("readValue3\n");
    CORVANTA_TRACE("readValue4\n");
    if (!ok) CORVANTA_TRACE("readValue4 = %d\n", token.type);
    return ok;
}

bool MetadataReader::readObject() {
    CORVANTA_TRACE("readObject1 = %d\n", int(nodes_.size()));
    current() = Json::Value(Json::objectValue);
    CORVANTA_TRACE("readObject2\n");
    std::string name;
    Token token;
    while (true) {
        readToken(token);
        CORVANTA_TRACE("readObject2.1\n");
        while (token.type == kComment) readToken(token);
        CORVANTA_TRACE("readObject2.2\n");
        CORVANTA_TRACE("readObject2.3\n");
        // `name` is empty before the first member, which is how {} is accepted. The close that
        // follows a member's value is handled at the bottom of the loop.
        if (token.type == kObjectEnd && name.empty()) return true;
        CORVANTA_TRACE("readObject2.4 = %d\n", token.type);
        if (token.type != kWord && token.type != kString) {
            CORVANTA_TRACE("breaking here = %d\n", token.type);
            break;
        }
        CORVANTA_TRACE("readObject2.5\n");
        name.clear();
        if (token.type == kString) {
            if (!decodeString(token, name)) {
                CORVANTA_TRACE("readObject2.51 returning false here\n");
                return recoverFromError(kObjectEnd);
            }
            CORVANTA_TRACE("string read = #%s#\n", name.c_str());
        } else {
            if (!decodeVariable(token, name)) {
                CORVANTA_TRACE("readObject2.52 returning false here\n");
                return recoverFromError(kObjectEnd);
            }
            CORVANTA_TRACE("variable read = #%s#\n", name.c_str());
        }
        CORVANTA_TRACE("readObject2.6\n");
        skipBlanks();
        // The separator is optional, since a block follows its name directly: both "size = 5" and
        // "pv0 {" pass. Anything else is left for readValue to judge.
        if (at(cursor_) == ':' || at(cursor_) == '=') ++cursor_;
        CORVANTA_TRACE("readObject2.7\n");
        // A repeated name finds the entry already there, so the later value replaces the earlier
        // one.
        Json::Value& member = current()[name];
        CORVANTA_TRACE("readObject2.8\n");
        // The pointer stays good during readValue, because only the subtree below this member
        // changes until it is popped.
        nodes_.push_back(&member);
        CORVANTA_TRACE("readObject2.9\n");
        bool ok = readValue();
        CORVANTA_TRACE("readObject2.10\n");
        // Popped before `ok` is looked at, so the stack is balanced on the failure path as well.
        nodes_.pop_back();
        CORVANTA_TRACE("readObject2.11\n");
        if (!ok) {
            CORVANTA_TRACE("readObject2.11.1 returning false here\n");
            return recoverFromError(kObjectEnd);
        }
        CORVANTA_TRACE("readObject2.12\n");
        skipBlanks();
        int kind;
        // Peeks instead of reading a token: if the next member follows with only blanks between,
        // its name must remain unread for the next turn of the loop.
        char c = at(cursor_);
        if (c == '}') {
            ++cursor_;
            kind = kObjectEnd;
        } else if (c == ',') {
            ++cursor_;
            kind = kSeparator;
        } else if (c == '/' || c == '#') {
            kind = kComment;
            CORVANTA_TRACE("going to read comments\n");
            CORVANTA_TRACE("next chars=%c%c%c%c%c\n", at(cursor_), at(cursor_ + 1), at(cursor_ + 2), at(cursor_ + 3),
                           at(cursor_ + 4));
            ++cursor_;
            readComment(c, c);
        } else {
            kind = kSeparator;  // members may follow each other with only blanks between
        }
        CORVANTA_TRACE("readObject2.13\n");
        while (kind == kComment) {
            CORVANTA_TRACE("inside inner loop\n");
            Token next;
            readToken(next);
            kind = next.type;
        }
        CORVANTA_TRACE("readObject2.14 = %d\n", kind);
        if (kind == kObjectEnd) return true;
    }
    CORVANTA_TRACE("readObject3\n");
    CORVANTA_TRACE("readObject4 returning false here\n");
    // Reached when something other than a name stands where a member should begin, such as the end
    // of the text or a '}' right behind a comma.
    addError("Missing '}' or object member name", token);
    return recoverFromError(kObjectEnd);
}

bool MetadataReader::readArray() {
    current() = Json::Value(Json::arrayValue);
    skipBlanks();
    // The empty array needs its own test, because the loop below starts by demanding a value.
    if (at(cursor_) == ']') {
        Token close;
        readToken(close);
        return true;
    }
    Json::ArrayIndex index = 0;
    while (true) {
        // Indexing one past the last element makes the array grow by a null, which readValue then
        // fills.
        Json::Value& element = current()[index++];
        nodes_.push_back(&element);
        bool ok = readValue();
        nodes_.pop_back();
        if (!ok) return recoverFromError(kArrayEnd);
        Token token;
        do readToken(token);
        while (token.type == kComment);
        // Unlike object members, elements need a comma between them: ["pv0", 0] passes, ["pv0" 0]
        // does not.
        if (token.type != kSeparator && token.type != kArrayEnd) {
            addError("Missing ',' or ']' in array declaration", token);
            return recoverFromError(kArrayEnd);
        }
        if (token.type == kArrayEnd) return true;
    }
}

bool MetadataReader::decodeString(const Token& token, std::string& out) {
    CORVANTA_TRACE("decodeString1 = %s\n", out.c_str());
    CORVANTA_TRACE("str end=%c, start=%c\n", at(token.end), at(token.start));
    CORVANTA_TRACE("decodeString2\n");
    CORVANTA_TRACE("decodeString3\n");
    CORVANTA_TRACE("decodeString4\n");
    // Between the quotes: the token ends just behind the closing one.
    if (!decodeRange(token.start + 1, token.end > token.start + 1 ? token.end - 1 : token.start + 1, out, token))
        return false;
    CORVANTA_TRACE("decodeString5\n");
    return true;
}

// Takes the token by value, since it shortens the range. It must run before anything else is read,
// as it steps cursor_ back by one from the token's end. For "vg{" the token is "vg{", the name
// becomes "vg", and the '{' is read again by readValue as the start of the object.
bool MetadataReader::decodeVariable(Token token, std::string& out) {
    if (token.end > token.start) --token.end;  // the terminator is not part of the name
    CORVANTA_TRACE("decodeVariable2\n");
    CORVANTA_TRACE("decodeVariable3\n");
    CORVANTA_TRACE("decodeVariable4\n");
    if (!decodeRange(token.start, token.end, out, token)) return false;
    if (cursor_ > 0) --cursor_;  // read the terminator again
    CORVANTA_TRACE("decodeVariable5\n");
    return true;
}

// Appends to `out`, so callers hand in an empty string. It decodes [i, to) and stops early at an
// unescaped quote; on a bad escape `out` keeps what was decoded so far.
bool MetadataReader::decodeRange(size_t i, size_t to, std::string& out, const Token& token) {
    while (i < to) {
        char c = doc_[i++];
        if (c == '"') break;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character of the range has nothing to escape.
        if (i == to) return addError("Empty escape sequence in string", token, i);
        char e = doc_[i++];
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = 0;
                if (!decodeUnicode(i, to, cp, token)) return false;
                AppendUtf8(out, cp);
                break;
            }
            default:
                return addError("Bad escape sequence in string", token, i);
        }
    }
    return true;
}

// `i` enters just behind the 'u' and leaves behind the last digit used, so decodeRange can carry
// on from there.
bool MetadataReader::decodeUnicode(size_t& i, size_t to, unsigned& cp, const Token& token) {
    auto four = [&](unsigned& value) {
        // i does not exceed `to`, so the unsigned difference cannot wrap.
        if (to - i < 4) return addError("Bad unicode escape sequence in string: four digits expected.", token, i);
        value = 0;
        for (int k = 0; k < 4; ++k) {
            int h = HexValue(doc_[i++]);
            if (h < 0) return addError("Bad unicode escape sequence in string: hexadecimal digit expected.", token, i);
            value = value * 16 + unsigned(h);
        }
        return true;
    };
    if (!four(cp)) return false;
    // A high surrogate holds only the upper ten bits and needs a second escape of six characters
    // for the rest.
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (to - i < 6) return addError("additional six characters expected to parse unicode surrogate pair.", token, i);
        if (doc_[i] != '\\' || doc_[i + 1] != 'u')
            return addError("expecting another \\u token to begin the second half of a unicode surrogate pair", token, i);
        i += 2;
        unsigned second = 0;
        if (!four(second)) return false;
        cp = 0x10000 + ((cp & 0x3FF) << 10) + (second & 0x3FF);
    }
    return true;
}

bool MetadataReader::decodeNumber(const Token& token) {
    std::string text = doc_.substr(token.start, token.end - token.start);
    bool real = false;
    for (size_t k = 0; k < text.size(); ++k) {
        char c = text[k];
        // A minus sign is part of an integer only in first place; further on it belongs to an
        // exponent, as in 1e-5.
        if (c == '.' || c == 'e' || c == 'E' || c == '+' || (c == '-' && k > 0)) real = true;
    }
    if (!real) {
        bool negative = !text.empty() && text[0] == '-';
        // The magnitude is gathered without its sign, and a negative number may reach 2^63, one
        // more than the largest int64_t.
        const uint64_t limit = negative ? (uint64_t(1) << 63) : UINT64_MAX;
        uint64_t value = 0;
        bool overflow = false;
        for (size_t k = negative ? 1 : 0; k < text.size(); ++k) {
            char c = text[k];
            if (c < '0' || c > '9') return addError("'" + text + "' is not a number.", token);
            uint64_t digit = uint64_t(c - '0');
            // Tested before multiplying, so `value` itself cannot wrap. With the negative limit
            // 9223372036854775808 and value 922337203685477580, a digit 8 still fits, while a 9
            // lowers the quotient to 922337203685477579 and counts as overflow.
            if (value > (limit - digit) / 10) {
                overflow = true;
                break;
            }
            value = value * 10 + digit;
        }
        if (!overflow) {
            // 2^63 is mapped to INT64_MIN directly, because negating it as an int64_t would
            // overflow. Non-negative values up to 2147483647 are stored as signed and larger ones
            // as unsigned, so 3000000000 becomes a UInt64.
            if (negative)
                current() = Json::Value(Json::Int64(value == (uint64_t(1) << 63) ? INT64_MIN : -int64_t(value)));
            else if (value <= 2147483647u)
                current() = Json::Value(Json::Int64(value));
            else
                current() = Json::Value(Json::UInt64(value));
            return true;
        }
    }
    // Integers too large for 64 bits come here as well and are kept as a double, with the loss of
    // precision that brings: 18446744073709551616 is stored as about 1.8e19.
    double value = 0;
    if (!ScanReal(text, value)) return addError("'" + text + "' is not a number.", token);
    current() = value;
    return true;
}

}  // namespace corvanta
