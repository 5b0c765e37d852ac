#pragma once

// Raises a flag for a scope and gives it back as it was, however the scope ends. Work that lets window
// events run holds one, so a nested call of the same work sees it busy and a nested holder does not
// release it early.
class FlagHold {
public:
    explicit FlagHold(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
    ~FlagHold() { flag_ = was_; }
    FlagHold(const FlagHold&) = delete;
    FlagHold& operator=(const FlagHold&) = delete;

private:
    bool& flag_;
    bool was_;
};
