#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace formula {

// A formula value: a number or a text. Texts are shared, so copying a value never copies its text.
class Value {
public:
    Value() = default;
    Value(double number) : num_(number) {}
    explicit Value(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}

    bool isNumber() const { return !text_; }
    bool isText() const { return static_cast<bool>(text_); }
    double number() const { return num_; }
    // Only for a text value.
    const std::string& text() const { return *text_; }
    // The value as a text: a number in its shortest form that reads back exactly.
    std::string toText() const;

private:
    double num_ = 0;
    std::shared_ptr<const std::string> text_;
};

// A whole text read as a number: optional sign, digits, optional "." and digits, optional exponent.
// ".5", "5.", spaces, hexadecimal, "inf" and "nan" are no numbers.
std::optional<double> parseNumber(std::string_view text);

// Shortest text that reads back as the same double ("25", "0.1", "1e+300"); -0 gives "0".
std::string formatNumber(double v);

} // namespace formula
