/*
 * Turns formula text into the flat list of tokens that parsing starts from. tokenize walks the
 * bytes once with index i, picks a branch by the first byte of each token, and appends the token
 * with the byte offset where it began. A token carries a number or a text where it has one, and an
 * End token closes the list. The first malformed piece throws through fail, so a partial list is
 * not returned. spelling turns a token kind back into words for messages.
 */
#include "formula/lexer.h"

#include <charconv>
#include <cmath>

#include "formula/program.h"
#include "formula/text_util.h"

namespace formula::detail {

namespace {

struct Word {
    const char* name;
    Tok tok;
};

// Searched from the top against the upper-cased name, so entries must be in upper case. A word
// added here can no longer serve as a variable name. Words and signs keep separate kinds, for
// example BAND gives Band but && gives AmpAmp, so code that reads the tokens has to handle both.
constexpr Word kWords[] = {
    {"AND", Tok::And}, {"OR", Tok::Or}, {"NOT", Tok::Not}, {"MOD", Tok::Mod}, {"DIV", Tok::Div},
    {"BAND", Tok::Band}, {"BOR", Tok::Bor}, {"BNOT", Tok::Bnot}, {"XOR", Tok::Xor},
    {"BXOR", Tok::Bxor}, {"SHL", Tok::Shl}, {"SHR", Tok::Shr}, {"LIKE", Tok::Like},
    {"TRUE", Tok::True}, {"FALSE", Tok::False}, {"PI", Tok::Pi},
    {"BEGIN", Tok::Begin}, {"END", Tok::EndKw}, {"IF", Tok::If}, {"THEN", Tok::Then},
    {"ELSE", Tok::Else}, {"ENDIF", Tok::Endif}, {"WHILE", Tok::While}, {"DO", Tok::Do},
    {"WEND", Tok::Wend}, {"FOR", Tok::For}, {"TO", Tok::To}, {"STEP", Tok::Step},
    {"NEXT", Tok::Next}, {"REPEAT", Tok::Repeat}, {"UNTIL", Tok::Until}, {"VAR", Tok::Var},
    {"CONST", Tok::Const}, {"GLOBAL", Tok::Global}, {"FUNCTION", Tok::Function},
    {"PROCEDURE", Tok::Procedure}, {"FORWARD", Tok::Forward}, {"RETURN", Tok::Return},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// ASCII only and independent of the locale. A Cyrillic letter outside quotes therefore starts no
// name and ends in the invalid character error.
bool isNameStart(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }
// The -1 for other characters lets the scanning loop test for a digit and get its value with one
// function.
int hexDigit(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::vector<Token> tokenize(std::string_view s)
{
    std::vector<Token> out;
    std::size_t i = 0;
    // Appends a token without its payload; callers then fill number or text through out.back(), so
    // nothing may be added in between.
    auto add = [&](Tok k, std::size_t at) {
        Token t;
        t.kind = k;
        t.pos = static_cast<std::uint32_t>(at);
        out.push_back(std::move(t));
    };
    while (i < s.size()) {
        const char c = s[i];
        const std::size_t at = i;
        const auto pos = static_cast<std::uint32_t>(at);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (isDigit(c)) {
            // The number is first only measured, then converted in one go. A sign is not part of
            // it: -2 gives Minus and Number, which leaves the precedence of -2^2 to the parser.
            while (i < s.size() && isDigit(s[i]))
                ++i;
            if (i < s.size() && s[i] == '.') {
                ++i;
                if (i >= s.size() || !isDigit(s[i]))
                    fail(static_cast<std::uint32_t>(i), "Ожидается цифра после десятичной точки");
                while (i < s.size() && isDigit(s[i]))
                    ++i;
            }
            // An exponent only when digits follow; a letter glued to a number is an error below.
            if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
                // j looks ahead while i stays on the letter. For 1.5e3 digits follow and i moves
                // past them; for 2e+ none follow, i still points at e, and the check below rejects
                // it.
                std::size_t j = i + 1;
                if (j < s.size() && (s[j] == '+' || s[j] == '-'))
                    ++j;
                if (j < s.size() && isDigit(s[j])) {
                    i = j;
                    while (i < s.size() && isDigit(s[i]))
                        ++i;
                }
            }
            // The position is that of the glued character, so 12ab fails at offset 2.
            if (i < s.size() && isNameChar(s[i]))
                fail(static_cast<std::uint32_t>(i), "Неверное число");
            double v = 0;
            // from_chars ignores the locale, so the point is the decimal mark everywhere. The scan
            // above already fixed the syntax, which leaves the range as the reason to fail, as
            // with 1e999.
            auto [ptr, ec] = std::from_chars(s.data() + at, s.data() + i, v);
            if (ec != std::errc() || !std::isfinite(v))
                fail(pos, "Слишком большое число");
            add(Tok::Number, at);
            out.back().number = v;
        } else if (c == '.') {
            if (i + 1 < s.size() && isDigit(s[i + 1]))
                fail(pos, "Число должно начинаться с цифры");
            // Both paths here throw, so i needs no advance.
            fail(pos, "Недопустимый символ «.»");
        } else if (c == '$') {
            ++i;
            std::uint64_t v = 0;
            int digits = 0;
            while (i < s.size() && hexDigit(s[i]) >= 0) {
                // Sixteen digits fill the 64 bits of v exactly, so the shift below cannot
                // overflow. Leading zeros count as digits too.
                if (++digits > 16)
                    fail(pos, "Слишком большое число");
                v = v * 16 + static_cast<std::uint64_t>(hexDigit(s[i]));
                ++i;
            }
            // Rejects a lone $ and a glued letter, as in $1G.
            if (digits == 0 || (i < s.size() && isNameChar(s[i])))
                fail(pos, "Неверное шестнадцатеричное число");
            add(Tok::Number, at);
            // Exact up to 2^53; larger values are rounded to the nearest double.
            out.back().number = static_cast<double>(v);
        } else if (c == '"' || c == '\'') {
            std::string text;
            ++i;
            // Only the quote that opened the text can close it, so "it's" needs no doubling, while
            // 'it''s' yields it's. An unclosed text is reported at its opening quote, not at the
            // end of the formula.
            for (;;) {
                if (i >= s.size())
                    fail(pos, "Незакрытый текст");
                if (s[i] == c) {
                    if (i + 1 < s.size() && s[i + 1] == c) {
                        text += c;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += s[i++];
            }
            add(Tok::Text, at);
            out.back().text = std::move(text);
        } else if (isNameStart(c)) {
            while (i < s.size() && isNameChar(s[i]))
                ++i;
            const std::string_view name = s.substr(at, i - at);
            // Upper case is used for the lookup only; the token keeps the name as written.
            const std::string up = text::upperAscii(name);
            Tok k = Tok::Name;
            for (const Word& w : kWords)
                if (up == w.name) {
                    k = w.tok;
                    break;
                }
            add(k, at);
            out.back().text = std::string(name);
        } else {
            // The two-character sign is tried first, so the longest one wins: <<= splits into <<
            // and =.
            auto next = [&](char n) { return i + 1 < s.size() && s[i + 1] == n; };
            Tok k;
            std::size_t len = 1;
            switch (c) {
            case '+': k = Tok::Plus; break;
            case '-': k = Tok::Minus; break;
            case '*': k = Tok::Star; break;
            case '/': k = Tok::Slash; break;
            case '^': k = Tok::Caret; break;
            case '%': k = Tok::Percent; break;
            case '\\': k = Tok::Backslash; break;
            case '(': k = Tok::LParen; break;
            case ')': k = Tok::RParen; break;
            case ',': k = Tok::Comma; break;
            case ';': k = Tok::Semi; break;
            case '=': k = Tok::Eq; break;
            case '<':
                if (next('=')) { k = Tok::Le; len = 2; }
                else if (next('>')) { k = Tok::Ne; len = 2; }
                else if (next('<')) { k = Tok::ShlOp; len = 2; }
                else k = Tok::Lt;
                break;
            case '>':
                if (next('=')) { k = Tok::Ge; len = 2; }
                else if (next('>')) { k = Tok::ShrOp; len = 2; }
                else k = Tok::Gt;
                break;
            case '&':
                if (next('&')) { k = Tok::AmpAmp; len = 2; } else k = Tok::Amp;
                break;
            case '|':
                if (next('|')) { k = Tok::BarBar; len = 2; } else k = Tok::Bar;
                break;
            case '!':
                if (next('!')) { k = Tok::BangBang; len = 2; } else k = Tok::Bang;
                break;
            case ':':
                if (next('=')) { k = Tok::Assign; len = 2; break; }
                fail(pos, "Ожидается «:=»");
            // Decodes the whole UTF-8 character for the message, since c alone may be just its
            // first byte.
            default: {
                std::size_t j = i;
                std::string ch;
                text::append(ch, text::decode(s, j));
                fail(pos, "Недопустимый символ «" + ch + "»");
            }
            }
            add(k, at);
            i += len;
        }
    }
    // Lies just past the last byte, so an error about a missing token points to the end of the
    // formula.
    add(Tok::End, s.size());
    return out;
}

const char* spelling(Tok t)
{
    switch (t) {
    case Tok::End: return "конец формулы";
    case Tok::RParen: return "«)»";
    case Tok::LParen: return "«(»";
    case Tok::Comma: return "«,»";
    case Tok::Semi: return "«;»";
    case Tok::Assign: return "«:=»";
    case Tok::Eq: return "«=»";
    case Tok::Name: return "имя";
    case Tok::Then: return "THEN";
    case Tok::Else: return "ELSE";
    case Tok::Endif: return "ENDIF";
    case Tok::Do: return "DO";
    case Tok::Wend: return "WEND";
    case Tok::To: return "TO";
    case Tok::Next: return "NEXT";
    case Tok::Until: return "UNTIL";
    case Tok::EndKw: return "END";
    case Tok::Begin: return "BEGIN";
    // Covers kinds without a case, such as Plus or For; give a kind its own case before naming it
    // in an "expected" message.
    default: return "знак";
    }
}

} // namespace formula::detail
