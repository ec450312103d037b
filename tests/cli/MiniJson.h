// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// A strict little JSON reader (RFC 8259 grammar; \u escapes decoded to UTF-8), enough to check
// that what the command prints is JSON and to look inside it. Throws std::runtime_error with the
// offset of the first fault.

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace clitest {

// Turns a whole JSON text into a tree of values that own their contents, then answers lookups on
// it. parse runs a private recursive-descent Reader over the text: value picks a branch from the
// first character and calls itself for elements and members, and the helpers share one position
// that only moves forward. A fault ends the parse with an exception from wherever it is met, so a
// caller gets a complete tree or none.
struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    // Tells which field below holds the content; the others keep their defaults, so a Null and an
    // empty Array differ in this field alone.
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members; ///< in document order

    bool has(const std::string& key) const { return find(key) != nullptr; }
    // Searches in document order, so of two members with the same name the first wins, though
    // keys() lists both. The pointer leads into this object and dangles once its members change or
    // it is destroyed.
    const Json* find(const std::string& key) const
    {
        for (const auto& [name, value] : members) {
            if (name == key)
                return &value;
        }
        return nullptr;
    }
    // For members a test relies on: a missing name throws instead of giving null. A value that is
    // not an object has no members and throws the same way.
    const Json& operator[](const std::string& key) const
    {
        if (const Json* value = find(key))
            return *value;
        throw std::runtime_error("no member " + key);
    }
    std::vector<std::string> keys() const
    {
        std::vector<std::string> names;
        for (const auto& member : members)
            names.push_back(member.first);
        return names;
    }

    static Json parse(const std::string& text)
    {
        Reader reader { text, 0 };
        reader.blank();
        Json value = reader.value(0);
        reader.blank();
        // value stops right after what it understood, so leftovers show only here: "012" reads as
        // 0 and fails at offset 1, "truex" fails at offset 4.
        if (reader.pos != text.size())
            reader.fail("text after the value");
        return value;
    }

private:
    struct Reader {
        // Borrowed, not copied: the text must outlive the Reader, which holds because parse keeps
        // its Reader local.
        const std::string& text;
        std::size_t pos;

        [[noreturn]] void fail(const std::string& what) const
        {
            throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(pos));
        }
        // The '\0' given at the end matches nothing the grammar looks for, so callers can test for
        // a character without checking bounds first.
        char peek() const { return pos < text.size() ? text[pos] : '\0'; }
        // Skips just the four blanks JSON allows; std::isspace would also let form feeds and
        // vertical tabs through.
        void blank()
        {
            while (pos < text.size()
                && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\t'
                    || text[pos] == '\r'))
                ++pos;
        }
        void expect(char c)
        {
            if (peek() != c)
                fail(std::string("expected '") + c + "'");
            ++pos;
        }
        void word(const char* w)
        {
            for (const char* p = w; *p; ++p)
                expect(*p);
        }

        Json value(int depth)
        {
            // Bounds the recursion, so deep input ends in an exception rather than an exhausted
            // stack. The outermost value has depth 0: 65 nested arrays pass if the innermost is
            // empty, since an element in it would be at depth 65.
            if (depth > 64)
                fail("nesting too deep");
            Json v;
            char c = peek();
            if (c == '{') {
                v.kind = Kind::Object;
                ++pos;
                blank();
                // An empty object is settled before the loop, because each turn of the loop
                // demands a key. That demand also rejects the trailing comma in {"a":1,}.
                if (peek() == '}') {
                    ++pos;
                    return v;
                }
                while (true) {
                    blank();
                    std::string key = stringBody();
                    blank();
                    expect(':');
                    blank();
                    // std::move is only a cast; the key is moved from inside emplace_back, after
                    // value has returned, so the order of the arguments does not matter.
                    v.members.emplace_back(std::move(key), value(depth + 1));
                    blank();
                    if (peek() == ',') {
                        ++pos;
                        continue;
                    }
                    expect('}');
                    return v;
                }
            }
            if (c == '[') {
                v.kind = Kind::Array;
                ++pos;
                blank();
                if (peek() == ']') {
                    ++pos;
                    return v;
                }
                while (true) {
                    blank();
                    // After a comma an element must follow: in [1,] the bracket reaches the number
                    // branch and fails with "expected a digit".
                    v.items.push_back(value(depth + 1));
                    blank();
                    if (peek() == ',') {
                        ++pos;
                        continue;
                    }
                    expect(']');
                    return v;
                }
            }
            if (c == '"') {
                v.kind = Kind::String;
                v.string = stringBody();
                return v;
            }
            if (c == 't') {
                word("true");
                v.kind = Kind::Bool;
                v.boolean = true;
                return v;
            }
            if (c == 'f') {
                word("false");
                v.kind = Kind::Bool;
                return v;
            }
            if (c == 'n') {
                word("null");
                return v;
            }
            // Whatever no branch above claimed is tried as a number, the end of the text included,
            // so an empty text is refused in numberBody.
            v.kind = Kind::Number;
            v.number = numberBody();
            return v;
        }

        double numberBody()
        {
            std::size_t start = pos;
            // Demands at least one digit, which turns away "-", "1." and "1e".
            auto digits = [&] {
                std::size_t from = pos;
                while (peek() >= '0' && peek() <= '9')
                    ++pos;
                if (pos == from)
                    fail("expected a digit");
            };
            if (peek() == '-')
                ++pos;
            // A leading zero stands alone; digits after it are left for the caller to reject.
            if (peek() == '0')
                ++pos;
            else
                digits();
            if (peek() == '.') {
                ++pos;
                digits();
            }
            if (peek() == 'e' || peek() == 'E') {
                ++pos;
                if (peek() == '+' || peek() == '-')
                    ++pos;
                digits();
            }
            // The grammar is already checked, so strtod never sees the hex, inf or nan spellings
            // it would accept. An exponent too large, as in 1e999, gives infinity.
            return std::strtod(text.substr(start, pos - start).c_str(), nullptr);
        }

        // Puts the high bits in a lead byte that tells the length and six bits in each byte after
        // it: U+00E9 becomes C3 A9.
        static void appendUtf8(std::string& out, unsigned cp)
        {
            if (cp < 0x80) {
                out += static_cast<char>(cp);
            } else if (cp < 0x800) {
                out += static_cast<char>(0xC0 | (cp >> 6));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                out += static_cast<char>(0xE0 | (cp >> 12));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (cp >> 18));
                out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            }
        }

        unsigned hex4()
        {
            unsigned cp = 0;
            for (int i = 0; i < 4; ++i) {
                char h = peek();
                ++pos;
                cp <<= 4;
                if (h >= '0' && h <= '9')
                    cp |= static_cast<unsigned>(h - '0');
                else if (h >= 'a' && h <= 'f')
                    cp |= static_cast<unsigned>(h - 'a' + 10);
                else if (h >= 'A' && h <= 'F')
                    cp |= static_cast<unsigned>(h - 'A' + 10);
                else
                    fail("bad \\u escape");
            }
            return cp;
        }

        std::string stringBody()
        {
            expect('"');
            std::string out;
            while (true) {
                // Tests the position rather than peek(), so a real NUL byte is reported as a
                // control character and not as the end.
                if (pos >= text.size())
                    fail("unterminated string");
                // Unsigned, because where char is signed the bytes of UTF-8 text would be negative
                // and fail the control character test below.
                auto c = static_cast<unsigned char>(text[pos++]);
                if (c == '"')
                    return out;
                if (c < 0x20)
                    fail("control character in a string");
                if (c != '\\') {
                    out += static_cast<char>(c);
                    continue;
                }
                char e = peek();
                ++pos;
                switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned cp = hex4();
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        expect('\\');
                        expect('u');
                        unsigned low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF)
                            fail("bad surrogate pair");
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200
                        // = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    appendUtf8(out, cp);
                    break;
                }
                default:
                    fail("bad escape");
                }
            }
        }
    };
};

} // namespace clitest
