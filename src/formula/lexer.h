#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace formula::detail {

enum class Tok : std::uint8_t {
    End, Number, Text, Name,
    Plus, Minus, Star, Slash, Caret, Percent, Backslash,
    Lt, Le, Eq, Ne, Ge, Gt,
    Amp, Bar, Bang, AmpAmp, BarBar, BangBang, ShlOp, ShrOp,
    Assign, LParen, RParen, Comma, Semi,
    // word operators and constants
    And, Or, Not, Mod, Div, Band, Bor, Bnot, Xor, Bxor, Shl, Shr, Like, True, False, Pi,
    // block words
    Begin, EndKw, If, Then, Else, Endif, While, Do, Wend, For, To, Step, Next, Repeat, Until,
    Var, Const, Global, Function, Procedure, Forward, Return,
};

struct Token {
    Tok kind = Tok::End;
    std::uint32_t pos = 0;  // byte offset
    double number = 0;
    std::string text;       // text literal, or a name as written
};

// Splits a formula into tokens; throws EvalError on a malformed number, text or character.
std::vector<Token> tokenize(std::string_view src);

// How a token is shown in "expected ..." messages.
const char* spelling(Tok t);

} // namespace formula::detail
