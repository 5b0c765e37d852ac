#pragma once

#include <QList>
#include <QString>

class SerialPort;
class TForm1;

// The heat meter line: request sequences and who holds the line.
namespace bkt7line {

struct Step {
    QString body;
    int waitMs;
    int functionCode;
};

// Send, wait and receive each step in turn; the first failing step ends the sequence (later ones are not sent).
bool runSteps(TForm1& form, SerialPort* port, const QList<Step>& steps);

// One conversation at a time on the line: held for the duration of a poll or an archive check.
class LineHold {
public:
    explicit LineHold(bool& busy) : busy_(busy) { busy_ = true; }
    ~LineHold() { busy_ = false; }
    LineHold(const LineHold&) = delete;
    LineHold& operator=(const LineHold&) = delete;

private:
    bool& busy_;
};

} // namespace bkt7line
